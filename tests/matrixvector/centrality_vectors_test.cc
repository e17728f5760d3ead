#include "matrixvector/centrality_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "matrixvector/centrality_internal.h"
#include "matrixvector/centrality_test_support.h"
#include "matrixvector/l2norm_centrality.h"
#include "sets/set_test_helpers.h"
#include "support/source_message.h"
#include "utils/RowTiles.h"

namespace tarnella {
namespace {

using ::tarnella::testing::ExceptionChain;
using ::tarnella::testing::ExceptionKinds;
using ::tarnella::testing::ExpectVectorNear;
using ::tarnella::testing::ExpectVectorsNear;
using ::tarnella::testing::IsSourceMessage;
using ::tarnella::testing::MatrixOf;
using ::tarnella::testing::Vector;

constexpr const char* kCentralityParser = "CentralitySpec";
constexpr const char* kEntry = "ComputeCentralityVectorFromMatrixAndSpec";

std::exception_ptr ParseError(const std::string& spec) {
  try {
    CentralitySpec parsed(spec);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(CentralitySpec, ParsesKindSigmaAndComplement) {
  struct Case {
    std::string spec;
    CentralityType type;
    double sigma;
    bool complement;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {
           Case{"ROWSUM()", CentralityType::ROWSUM, 1.0, false},
           Case{"\t ROWSUM ( ) ", CentralityType::ROWSUM, 1.0, false},
           Case{"C_ROWMIN()", CentralityType::ROWMIN, 1.0, true},
           Case{"C_ ROWMIN()", CentralityType::ROWMIN, 1.0, true},
           Case{"C_\tROWMIN()", CentralityType::ROWMIN, 1.0, true},
           Case{"L2NORMCC()", CentralityType::L2NORMCC, 1.0, false},
           Case{"ROWENT()", CentralityType::ROWENT, 1.0, false},
           Case{"SGRAM()", CentralityType::SGRAM, 1.0, false},
           Case{"SGRAM(sigma=2.5)", CentralityType::SGRAM, 2.5, false},
           Case{"SGRAM( sigma = 0 )", CentralityType::SGRAM, 0.0, false},
           Case{"SGRAM(sigma=1 sigma=3)", CentralityType::SGRAM, 3.0, false},
           Case{"SGRAM(sigma=1, sigma=3,)", CentralityType::SGRAM, 3.0, false},
           Case{"SGRAM(sigma=0x1p-2)", CentralityType::SGRAM, 0.25, false},
           Case{"C_SGRAM(sigma=inf)", CentralityType::SGRAM, inf, true},
           Case{"ROWSUM() and anything after it", CentralityType::ROWSUM, 1.0, false},
       }) {
    SCOPED_TRACE(c.spec);
    const CentralitySpec parsed(c.spec);
    EXPECT_EQ(parsed.type, c.type);
    EXPECT_EQ(parsed.sigma, c.sigma);
    EXPECT_EQ(parsed.complement, c.complement);
  }
}

TEST(CentralitySpec, RefusesMalformedTextsWithTheKindReadSoFar) {
  struct Case {
    std::string spec;
    std::vector<std::string> kinds;  // outermost first; the depth is their count
    std::string inner_function;
    std::string inner_text;
    std::string wrapper_kind;  // the wrapper's first %s
  };
  const std::vector<std::string> plain = {"runtime_error", "invalid_argument"};
  const std::string forbidden = "The ROWSUM ccf spec '%s' must not specify an 'sigma' parameter.";
  for (const Case& c : {
           Case{"C_", plain, kCentralityParser, "Nothing found past prefix 'C_' in centrality specification",
                "INVALID"},
           Case{" C_ \t", plain, kCentralityParser,
                "Nothing found past prefix 'C_' in centrality specification", "INVALID"},
           Case{"ROWSUM", plain, kCentralityParser,
                "Nothing found past CENT name 'ROWSUM' in centrality specification", "ROWSUM"},
           Case{"rowsum()", plain, kCentralityParser,
                "Can't find valid CENT type in prefix of string 'rowsum()'.", "INVALID"},
           Case{"INVALID()", plain, kCentralityParser,
                "Can't find valid CENT type in prefix of string 'INVALID()'.", "INVALID"},
           Case{"C_C_ROWSUM()", plain, kCentralityParser,
                "Can't find valid CENT type in prefix of string 'C_ROWSUM()'.", "INVALID"},
           Case{"ROWSUMX()", plain, kCentralityParser,
                "Expecting open paren '(' character at start of string 'OWSUMX()'.", "ROWSUM"},
           Case{"SGRAM( ", plain, kCentralityParser, "Premature end of CENT spec 'SGRAM( ' after '('.",
                "SGRAM"},
           Case{"SGRAM(,)", plain, kCentralityParser,
                "Invalid parameter name in CENT spec at current position ',)'.", "SGRAM"},
           Case{"SGRAM(sigma ", plain, kCentralityParser,
                "Nothing found past CENT parameter name 'sigma' in specification", "SGRAM"},
           Case{"SGRAM(sigma 2)", plain, kCentralityParser,
                "Expecting equals '=' character in CENT spec at current position '2)'.", "SGRAM"},
           Case{"SGRAM(sigma=\t", plain, kCentralityParser,
                "Premature end of CENT spec 'SGRAM(sigma=\t' after '='.", "SGRAM"},
           Case{"SGRAM(sigma=abc)",
                {"runtime_error", "runtime_error", "invalid_argument"},
                kCentralityParser,
                "problem getting numeric value of string 'abc)' at current position.",
                "SGRAM"},
           Case{"SGRAM(sigma=1e999)",
                {"runtime_error", "runtime_error", "out_of_range"},
                kCentralityParser,
                "problem getting numeric value of string '1e999)' at current position.",
                "SGRAM"},
           Case{"SGRAM(sigma=2", plain, kCentralityParser,
                "Premature end of CENT spec 'SGRAM(sigma=2' after final value.", "SGRAM"},
           Case{"SGRAM(sigma=2, ", plain, kCentralityParser,
                "Premature end of CENT spec 'SGRAM(sigma=2, ' after final comma.", "SGRAM"},
           Case{"SGRAM(sigma=-2)", plain, kCentralityParser, "sigma = -2 must be >= 0.0", "SGRAM"},
           // -1 is a value like any other, and NaN is no width at all.
           Case{"SGRAM(sigma=-1)", plain, kCentralityParser, "sigma = -1 must be >= 0.0", "SGRAM"},
           Case{"SGRAM(sigma=nan)", plain, kCentralityParser, "sigma = nan must be >= 0.0", "SGRAM"},
           Case{"ROWSUM(sigma=2)", plain, "operator()",
                "The ROWSUM ccf spec 'ROWSUM(sigma=2)' must not specify an 'sigma' parameter.", "ROWSUM"},
           Case{"ROWSUM(sigma=-1)", plain, "operator()",
                "The ROWSUM ccf spec 'ROWSUM(sigma=-1)' must not specify an 'sigma' parameter.", "ROWSUM"},
           Case{"ROWSUM(sigma=nan)", plain, "operator()",
                "The ROWSUM ccf spec 'ROWSUM(sigma=nan)' must not specify an 'sigma' parameter.", "ROWSUM"},
           Case{"C_L2NORMCC(sigma=0)", plain, "operator()",
                "The L2NORMCC ccf spec 'C_L2NORMCC(sigma=0)' must not specify an 'sigma' parameter.",
                "L2NORMCC"},
       }) {
    SCOPED_TRACE(c.spec);
    const std::exception_ptr error = ParseError(c.spec);
    ASSERT_TRUE(error);
    EXPECT_EQ(ExceptionKinds(error), c.kinds);
    const std::vector<std::string> chain = ExceptionChain(error);
    ASSERT_EQ(chain.size(), c.kinds.size());
    EXPECT_TRUE(IsSourceMessage(chain[0], kCentralityParser,
                                c.wrapper_kind + " CENT, problem creating CENT with spec '" + c.spec + "'."));
    EXPECT_TRUE(IsSourceMessage(chain[1], c.inner_function, c.inner_text));
    if (chain.size() == 3) {
      EXPECT_EQ(chain[2], "stod");
    }
  }
}

TEST(CentralitySpec, RefusesAnEmptyTextWithoutWrapping) {
  for (const std::string spec : {"", " \t "}) {
    SCOPED_TRACE("'" + spec + "'");
    const std::exception_ptr error = ParseError(spec);
    EXPECT_EQ(ExceptionKinds(error), std::vector<std::string>{"invalid_argument"});
    const std::vector<std::string> chain = ExceptionChain(error);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_TRUE(
        IsSourceMessage(chain[0], kCentralityParser, "Nothing found in CENT spec name '" + spec + "'"));
  }
}

// The refusals are of kinds of their own (of the standard kinds above), so that a front can add how a
// specification is written without reading their words.
TEST(CentralitySpec, RefusalsAreOfKindsOfTheirOwn) {
  for (const std::string spec : {"C_", "rowsum()", "SGRAM(sigma=abc)", "ROWSUM(sigma=2)"}) {
    SCOPED_TRACE(spec);
    EXPECT_THROW(CentralitySpec{spec}, CentralitySpecError);
  }
  EXPECT_THROW(CentralitySpec{" \t "}, EmptyCentralitySpecError);
}

TEST(ComputeCentralityVectorFromMatrixAndSpec, RefusesAnEmptyMatrixBeforeLookingAtTheText) {
  for (const std::string spec : {"ROWSUM()", "not a spec", ""}) {
    SCOPED_TRACE(spec);
    EXPECT_THROW_SOURCE_MESSAGE(
        (ComputeCentralityVectorFromMatrixAndSpec<float>(RowMajorMatrix<float>(0, 5), spec)),
        std::invalid_argument, kEntry,
        "Unable to compute centrality on an empty matrix, i.e., one having dimensions (rows,cols) = (0,5).");
    EXPECT_THROW_SOURCE_MESSAGE(
        (ComputeCentralityVectorFromMatrixAndSpec<double>(RowMajorMatrix<int>(5, 0), spec)),
        std::invalid_argument, kEntry,
        "Unable to compute centrality on an empty matrix, i.e., one having dimensions (rows,cols) = (5,0).");
  }
}

TEST(ComputeCentralityVectorFromMatrixAndSpec, IntegerMatricesTakeOnlyTheOneHotKinds) {
  const RowMajorMatrix<int> codes = MatrixOf<int>({{0, 1}, {1, 1}, {0, 0}});
  for (const std::string spec : {"ROWSUM()", "C_ROWMIN()", "ROWENT()"}) {
    SCOPED_TRACE(spec);
    EXPECT_THROW_SOURCE_MESSAGE(
        ComputeCentralityVectorFromMatrixAndSpec<float>(codes, spec), std::invalid_argument, kEntry,
        "Integer matrix centrality must be L2NORMCC or SGRAM in spec string '" + spec + "'");
  }
  // The text is parsed first: a malformed one fails with the parser's error.
  const std::exception_ptr error = [&]() -> std::exception_ptr {
    try {
      ComputeCentralityVectorFromMatrixAndSpec<double>(codes, "ROWSUMX()");
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }();
  ASSERT_TRUE(error);
  EXPECT_TRUE(IsSourceMessage(ExceptionChain(error).front(), kCentralityParser,
                              "ROWSUM CENT, problem creating CENT with spec 'ROWSUMX()'."));

  // (0,1), (1,1), (0,0): x = (1, 2, 2), so the shares are 1, sqrt 2, sqrt 2 over their sum.
  ExpectVectorNear<float>(ComputeCentralityVectorFromMatrixAndSpec<float>(codes, "L2NORMCC()"),
                          {0.261204, 0.369398, 0.369398});
  // Rows sharing each code: (2 + 2, 1 + 2, 2 + 1) over 10.
  ExpectVectorNear<double>(ComputeCentralityVectorFromMatrixAndSpec<double>(codes, "SGRAM(sigma=0)"),
                           {0.4, 0.3, 0.3});
}

// A row with deviations of 1e-20 has a squared deviation of about 7e-41: 1/s overflows float, so
// the column form gives it weight 0, while 1/sqrt(s) does not, so the row form correlates it.
TEST(ComputeCentralityVectorFromMatrixAndSpec, L2NormUsesTheSquareMatrixOverTheSmallerDimension) {
  const RowMajorMatrix<float> square = MatrixOf<float>({{0, 1e-20, 0}, {1, 2, 4}, {3, 1, 0}});
  const Vector<float> by_columns = ComputeCentralityVectorFromMatrixAndSpec<float>(square, "L2NORMCC()");
  EXPECT_EQ(by_columns(0), 0.0f);
  EXPECT_EQ(by_columns, L2NormCentralityViaColumnGram(square));

  const RowMajorMatrix<float> wide = MatrixOf<float>({{0, 1e-20, 0, 0}, {1, 2, 4, 0}, {3, 1, 0, 5}});
  const Vector<float> by_rows = ComputeCentralityVectorFromMatrixAndSpec<float>(wide, "L2NORMCC()");
  EXPECT_GT(by_rows(0), 0.1f);
  EXPECT_EQ(by_rows, L2NormCentralityViaRowGram(wide));
}

TEST(ComputeCentralityVectorFromMatrixAndSpec, ComplementsWithoutRenormalising) {
  const RowMajorMatrix<double> rows = MatrixOf<double>({{1, 1}, {2, 2}, {1, 0}});
  ExpectVectorNear<double>(ComputeCentralityVectorFromMatrixAndSpec<double>(rows, "ROWSUM()"),
                           {2.0 / 7, 4.0 / 7, 1.0 / 7});
  ExpectVectorNear<double>(ComputeCentralityVectorFromMatrixAndSpec<double>(rows, "C_ROWSUM()"),
                           {2.0 / 7, 0.0, 3.0 / 7});
  ExpectVectorNear<float>(ComputeCentralityVectorFromMatrixAndSpec<float>(
                              RowMajorMatrix<float>(rows.cast<float>()), " C_ ROWSUM()"),
                          {2.0 / 7, 0.0, 3.0 / 7});

  // One entry, and entries that are all equal, complement to zeros.
  EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<float>(MatrixOf<float>({{3, 4}}), "C_ROWSUM()"),
            Vector<float>::Zero(1));
  EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<double>(MatrixOf<double>({{1, 2}, {1, 2}, {2, 1}}),
                                                             "C_ROWSUM()"),
            Vector<double>::Zero(3));
}

TEST(ComputeCentralityVectorFromMatrixAndSpec, DispatchesEveryKindOfFloatingMatrices) {
  const RowMajorMatrix<double> rows = MatrixOf<double>({{1, 2}, {3, 4}, {0, 5}});
  ExpectVectorNear<double>(ComputeCentralityVectorFromMatrixAndSpec<double>(rows, "ROWMIN()"),
                           {0.25, 0.75, 0.0});
  ExpectVectorNear<double>(
      ComputeCentralityVectorFromMatrixAndSpec<double>(MatrixOf<double>({{1, 1}, {2, 2}}), "ROWENT()"),
      {0.5, 0.5});
  // Unsmoothed SGRAM: mu = (4/3, 11/3), X mu = (26/3, 56/3, 55/3) over their total 137/3.
  ExpectVectorNear<double>(ComputeCentralityVectorFromMatrixAndSpec<double>(rows, "SGRAM(sigma=0)"),
                           {26.0 / 137, 56.0 / 137, 55.0 / 137});
  // Rows (1,2), (5,3), (4,4): the constant third row has no correlation.
  ExpectVectorNear<float>(ComputeCentralityVectorFromMatrixAndSpec<float>(
                              MatrixOf<float>({{1, 2}, {5, 3}, {4, 4}}), "L2NORMCC()"),
                          {0.5, 0.5, 0.0});
}

// Reference vectors from NumPy, computed the long way (tests/data/matrixvector/make_centrality_fixtures.py):
// correlation matrices, explicit smoothed Gram matrices and one-hot expansions.
TEST(ComputeCentralityVectorFromMatrixAndSpec, MatchesNumPyReferences) {
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/centrality.json");
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  ASSERT_GE(fixture["cases"].size(), 50u);
  for (const nlohmann::json& c : fixture["cases"]) {
    const std::string spec = c["spec"];
    const Eigen::Index rows = c["rows"];
    const Eigen::Index cols = c["cols"];
    const std::vector<double> values = c["matrix"];
    const std::vector<double> expected = c["expected"];
    SCOPED_TRACE(c["type"].get<std::string>() + " " + std::to_string(rows) + "x" + std::to_string(cols) +
                 " " + spec);
    const RowMajorMatrix<double> matrix = Eigen::Map<const RowMajorMatrix<double>>(values.data(), rows, cols);
    // Float sums of squared correlations lose a few more bits than the 1e-5 of a worked example.
    if (c["type"] == "int") {
      const RowMajorMatrix<int> codes = matrix.cast<int>();
      ExpectVectorNear<double>(ComputeCentralityVectorFromMatrixAndSpec<double>(codes, spec), expected);
      ExpectVectorNear<float>(ComputeCentralityVectorFromMatrixAndSpec<float>(codes, spec), expected, 10.0);
    } else {
      ExpectVectorNear<double>(ComputeCentralityVectorFromMatrixAndSpec<double>(matrix, spec), expected);
      ExpectVectorNear<float>(
          ComputeCentralityVectorFromMatrixAndSpec<float>(RowMajorMatrix<float>(matrix.cast<float>()), spec),
          expected, 10.0);
    }
  }
}

// The largest |got - want| over the largest |want|.
template <typename T>
double ErrorRelativeToLargest(const Vector<T>& got, const std::vector<double>& want) {
  double error = 0.0;
  double largest = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    error = std::max(error, std::abs(static_cast<double>(got(static_cast<Eigen::Index>(i))) - want[i]));
    largest = std::max(largest, std::abs(want[i]));
  }
  return error / largest;
}

// Rows far from the origin beside their spread (1e6 + U, 100 + U): the complement of values that all
// lie near 1/n, and the correlations of rows whose means cancel, within 1e-4 of the result's largest
// magnitude of NumPy's float64 values (tests/data/matrixvector/make_centrality_fixtures.py).
TEST(ComputeCentralityVectorFromMatrixAndSpec, HoldsRowsFarFromTheOriginToTheirSpread) {
  std::ifstream in(std::string(TARNELLA_TEST_DATA_DIR) + "/matrixvector/centrality_offset.json");
  ASSERT_TRUE(in) << "missing fixture";
  const nlohmann::json fixture = nlohmann::json::parse(in);
  ASSERT_EQ(fixture["cases"].size(), 4u);
  for (const nlohmann::json& c : fixture["cases"]) {
    const Eigen::Index rows = c["rows"];
    const Eigen::Index cols = c["cols"];
    const std::vector<double> values = c["matrix"];
    const RowMajorMatrix<double> matrix = Eigen::Map<const RowMajorMatrix<double>>(values.data(), rows, cols);
    const RowMajorMatrix<float> single = matrix.cast<float>();  // the values are float's own
    for (const auto& [spec, want] : c["expected"].items()) {
      SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " " + spec);
      const std::vector<double> expected = want;
      EXPECT_LE(
          ErrorRelativeToLargest(ComputeCentralityVectorFromMatrixAndSpec<float>(single, spec), expected),
          1e-4);
      EXPECT_LE(
          ErrorRelativeToLargest(ComputeCentralityVectorFromMatrixAndSpec<double>(matrix, spec), expected),
          1e-9);
    }
  }
}

// Rows that are permutations of each other (an identity, padded with zero columns for the row form) and
// rows of two entries (every correlation is +-1): every value of the centrality is the same in exact
// arithmetic, so the complement is 0, not the rounding noise it amplified into weights. Rows whose first
// entry lies far from the origin (1e6 + U beside U, in either form) correlate to within 1e-12 of each
// other, so their true complement lies some 1e5 times below what float can resolve of the values: in
// float it is 0 too (double resolves it, as the test of complements far from the origin shows).
TEST(ComputeCentralityVectorFromMatrixAndSpec, ComplementsOfRoundingNoiseAreExactTies) {
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const RowMajorMatrix<double> identity = RowMajorMatrix<double>::Identity(30, 30);
  RowMajorMatrix<double> padded = RowMajorMatrix<double>::Zero(30, 40);
  padded.leftCols(30) = identity;
  RowMajorMatrix<double> years(30, 2);
  for (Eigen::Index i = 0; i < 30; ++i) years.row(i) << 1990.0 + i, static_cast<float>(10.0 * unit(engine));
  const auto far_first_column = [&](Eigen::Index rows, Eigen::Index cols) {
    RowMajorMatrix<double> x(rows, cols);
    for (Eigen::Index i = 0; i < rows; ++i) {
      for (Eigen::Index j = 0; j < cols; ++j)
        x(i, j) = static_cast<float>(unit(engine) + (j == 0 ? 1e6 : 0.0));
    }
    return x;
  };
  const RowMajorMatrix<double> far_tall = far_first_column(30, 6);
  const RowMajorMatrix<double> far_wide = far_first_column(6, 40);
  struct Case {
    const char* name;
    const RowMajorMatrix<double>* matrix;
    const char* spec;
    bool in_double_too;
  };
  for (const Case& c :
       {Case{"identity", &identity, "C_ROWENT()", true}, Case{"identity", &identity, "C_L2NORMCC()", true},
        Case{"padded identity", &padded, "C_ROWENT()", true},
        Case{"padded identity", &padded, "C_L2NORMCC()", true},
        Case{"years beside U", &years, "C_L2NORMCC()", true},
        Case{"30 x 6 far first column", &far_tall, "C_L2NORMCC()", false},
        Case{"6 x 40 far first column", &far_wide, "C_L2NORMCC()", false}}) {
    SCOPED_TRACE(std::string(c.name) + " " + c.spec);
    const Eigen::Index rows = c.matrix->rows();
    const RowMajorMatrix<float> single = c.matrix->cast<float>();
    EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<float>(single, c.spec), Vector<float>::Zero(rows));
    if (c.in_double_too) {
      EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<double>(*c.matrix, c.spec),
                Vector<double>::Zero(rows));
    }
  }
}

// The warning goes to the "mtvc" logger when there is one, and only when noise was taken away: an
// exactly constant centrality complements to zeros without it.
TEST(ComputeCentralityVectorFromMatrixAndSpec, WarnsWhenTheWholeComplementWasRoundingNoise) {
  std::ostringstream said;
  auto logger =
      std::make_shared<spdlog::logger>("mtvc", std::make_shared<spdlog::sinks::ostream_sink_mt>(said));
  logger->set_pattern("%v");
  spdlog::register_logger(logger);
  const RowMajorMatrix<float> identity = RowMajorMatrix<float>::Identity(30, 30);
  ComputeCentralityVectorFromMatrixAndSpec<float>(identity, "C_L2NORMCC()");
  ComputeCentralityVectorFromMatrixAndSpec<float>(MatrixOf<float>({{1, 2}, {1, 2}, {2, 1}}), "C_ROWSUM()");
  ComputeCentralityVectorFromMatrixAndSpec<float>(identity, "L2NORMCC()");
  // The identity's entropies tie exactly in float, but as logarithms they are rounded all the same.
  ComputeCentralityVectorFromMatrixAndSpec<float>(identity, "C_ROWENT()");
  spdlog::drop("mtvc");
  EXPECT_EQ(
      said.str(),
      "WARNING: The complemented centrality 'C_L2NORMCC()' is constant to within rounding, so its term adds "
      "nothing.\n"
      "WARNING: The complemented centrality 'C_ROWENT()' is constant to within rounding, so its term adds "
      "nothing.\n");
}

// Exact references in long double, the long way: the largest value minus each, of the values over their
// sum.
std::vector<double> ComplementOf(const std::vector<long double>& values) {
  long double total = 0;
  for (const long double v : values) total += v;
  long double largest = values.front();
  for (const long double v : values) largest = std::max(largest, v);
  std::vector<double> out;
  for (const long double v : values) out.push_back(static_cast<double>((largest - v) / total));
  return out;
}

std::vector<double> SmoothedGramComplement(const RowMajorMatrix<double>& x, double sigma) {
  const Eigen::Index n = x.rows();
  const Eigen::Index m = x.cols();
  std::vector<long double> mean(m, 0), once(m, 0), twice(m, 0), values(n, 0);
  for (Eigen::Index j = 0; j < m; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) mean[j] += x(i, j);
    mean[j] /= n;
  }
  // sigma = 0 does not smooth: K is the identity.
  const auto kernel = [sigma](Eigen::Index a, Eigen::Index b) -> long double {
    return sigma == 0.0 ? (a == b ? 1.0L : 0.0L)
                        : std::exp(-std::abs(a - b) / static_cast<long double>(sigma));
  };
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index b = 0; b < m; ++b) once[a] += kernel(a, b) * mean[b];
  }
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index b = 0; b < m; ++b) twice[a] += kernel(a, b) * once[b];
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < m; ++j) values[i] += x(i, j) * twice[j];
  }
  return ComplementOf(values);
}

// Each row centred and brought to unit length, and c_i the length of its correlations with every row.
std::vector<double> L2NormComplement(const RowMajorMatrix<double>& x) {
  const Eigen::Index n = x.rows();
  const Eigen::Index m = x.cols();
  std::vector<std::vector<long double>> unit(n, std::vector<long double>(m));
  for (Eigen::Index i = 0; i < n; ++i) {
    long double mean = 0, squares = 0;
    for (Eigen::Index j = 0; j < m; ++j) mean += x(i, j);
    mean /= m;
    for (Eigen::Index j = 0; j < m; ++j) squares += (x(i, j) - mean) * (x(i, j) - mean);
    for (Eigen::Index j = 0; j < m; ++j) unit[i][j] = (x(i, j) - mean) / std::sqrt(squares);
  }
  std::vector<long double> values(n, 0);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index l = 0; l < n; ++l) {
      long double r = 0;
      for (Eigen::Index j = 0; j < m; ++j) r += unit[i][j] * unit[l][j];
      values[i] += r * r;
    }
    values[i] = std::sqrt(values[i]);
  }
  return ComplementOf(values);
}

std::vector<double> RowEntropyComplement(const RowMajorMatrix<double>& x) {
  std::vector<long double> values;
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    long double sum = 0, h = 0;
    for (Eigen::Index j = 0; j < x.cols(); ++j) sum += x(i, j) + 1e-30L;
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
      const long double p = (x(i, j) + 1e-30L) / sum;
      h -= p * std::log(p);
    }
    values.push_back(h);
  }
  return ComplementOf(values);
}

// One column far from the origin (U + 1e6 beside U): the complement's noise was 0.27 (30 rows) to 1.0
// (200 rows) of SGRAM's largest true complement, and 55 times ROWENT's. In double it is now right to
// 1e-6 of the largest; in float every entry that is kept lies within its own size of the true value
// (it is more signal than noise), and ROWENT is right to a tenth of the largest.
TEST(ComputeCentralityVectorFromMatrixAndSpec, ComplementsFarFromTheOriginHoldToTheirTrueValues) {
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto far = [&](Eigen::Index rows) {
    RowMajorMatrix<double> x(rows, 6);
    for (Eigen::Index i = 0; i < rows; ++i) {
      for (Eigen::Index j = 0; j < 6; ++j) x(i, j) = static_cast<float>(unit(engine) + (j == 0 ? 1e6 : 0.0));
    }
    return x;
  };
  for (const Eigen::Index rows : {30, 200, 2000}) {
    const RowMajorMatrix<double> x = far(rows);
    for (const std::string spec : {"C_SGRAM()", "C_SGRAM(sigma=0)", "C_ROWENT()"}) {
      SCOPED_TRACE(std::to_string(rows) + " " + spec);
      const std::vector<double> want = spec == "C_ROWENT()"
                                           ? RowEntropyComplement(x)
                                           : SmoothedGramComplement(x, spec == "C_SGRAM()" ? 1.0 : 0.0);
      const Vector<float> single =
          ComputeCentralityVectorFromMatrixAndSpec<float>(RowMajorMatrix<float>(x.cast<float>()), spec);
      for (Eigen::Index i = 0; i < rows; ++i) {
        if (single(i) != 0.0f) {
          EXPECT_LT(std::abs(single(i) - want[static_cast<size_t>(i)]), single(i)) << i;
        }
      }
      if (spec == "C_ROWENT()") {
        EXPECT_LE(ErrorRelativeToLargest(single, want), 0.1);
      }
      EXPECT_LE(ErrorRelativeToLargest(ComputeCentralityVectorFromMatrixAndSpec<double>(x, spec), want),
                1e-6);
    }
  }
  // L2NORMCC's true complement is some 1e-13 of its values here, which float cannot resolve (its
  // complement is 0, as the test of ties shows). Double can: its own rounding of c, some n u of it, is
  // up to a tenth of these complements, so they are kept, and right to a quarter of the largest.
  for (const auto& [rows, cols] : {std::pair<Eigen::Index, Eigen::Index>{30, 6}, {200, 6}, {6, 40}}) {
    RowMajorMatrix<double> x(rows, cols);
    for (Eigen::Index i = 0; i < rows; ++i) {
      for (Eigen::Index j = 0; j < cols; ++j)
        x(i, j) = static_cast<float>(unit(engine) + (j == 0 ? 1e6 : 0.0));
    }
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " C_L2NORMCC()");
    const Vector<double> got = ComputeCentralityVectorFromMatrixAndSpec<double>(x, "C_L2NORMCC()");
    EXPECT_LE(ErrorRelativeToLargest(got, L2NormComplement(x)), 0.25);
  }
}

// Rows whose first entry dwarfs the rest (U + 1e6 beside five U, 200 rows) have entropies some 4e-5,
// which the kernel's float shares get wrong by u relative to 1 through the share near 1, and which ROWENT
// complements so as not to zero true complements of 4% of the largest. The complement, from entropies
// formed without that cancellation, is right to 1e-5 of its largest in float (double: 1e-12), and an
// entry is 0 only where its true value is below float's rounding of the values.
TEST(ComputeCentralityVectorFromMatrixAndSpec,
     EntropyComplementsOfRowsWithOneDominantEntryHoldToTheirTrueValues) {
  std::mt19937 engine(213);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  RowMajorMatrix<double> x(200, 6);
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    for (Eigen::Index j = 0; j < x.cols(); ++j)
      x(i, j) = static_cast<float>(unit(engine)) + (j == 0 ? 1e6 : 0.0);
  }
  x = x.cast<float>().cast<double>();
  const std::vector<double> want = RowEntropyComplement(x);
  const double largest = *std::max_element(want.begin(), want.end());
  const Vector<float> single =
      ComputeCentralityVectorFromMatrixAndSpec<float>(RowMajorMatrix<float>(x.cast<float>()), "C_ROWENT()");
  EXPECT_LE(ErrorRelativeToLargest(single, want), 1e-5);
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    if (single(i) == 0.0f) {
      EXPECT_LE(want[static_cast<size_t>(i)], 1e-6 * largest) << i;
    }
  }
  EXPECT_LE(ErrorRelativeToLargest(ComputeCentralityVectorFromMatrixAndSpec<double>(x, "C_ROWENT()"), want),
            1e-12);
}

// Six rows of 200 entries far from the origin (N(0, 1) + 1e4, SGRAM's transposed cell): the complement
// lies some 1e-5 below the values, and float's rounding of them some 1e-7. The tie bounds follow the
// error made, so every entry whose true complement lies above a hundredth of the largest is kept, and
// the complement is right to a tenth of its largest in float (double: 1e-6).
TEST(ComputeCentralityVectorFromMatrixAndSpec, SmoothedGramComplementsOfWideRowsFarFromTheOriginAreKept) {
  std::mt19937 engine(213);
  std::normal_distribution<double> normal(0.0, 1.0);
  RowMajorMatrix<double> x(6, 200);
  for (Eigen::Index k = 0; k < x.size(); ++k) {
    x.data()[k] = static_cast<float>(static_cast<double>(static_cast<float>(normal(engine))) + 1e4);
  }
  for (const char* spec : {"C_SGRAM()", "C_SGRAM(sigma=0)"}) {
    SCOPED_TRACE(spec);
    const std::vector<double> want = SmoothedGramComplement(x, std::string(spec) == "C_SGRAM()" ? 1.0 : 0.0);
    const double largest = *std::max_element(want.begin(), want.end());
    const Vector<float> single =
        ComputeCentralityVectorFromMatrixAndSpec<float>(RowMajorMatrix<float>(x.cast<float>()), spec);
    EXPECT_LE(ErrorRelativeToLargest(single, want), 0.1);
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
      if (want[static_cast<size_t>(i)] > 0.01 * largest) {
        EXPECT_NE(single(i), 0.0f) << i;
      }
    }
    EXPECT_LE(ErrorRelativeToLargest(ComputeCentralityVectorFromMatrixAndSpec<double>(x, spec), want), 1e-6);
  }
}

// SGRAM does not change with the data's scale: data whose products float cannot hold (2^63 and above)
// or lose to underflow (2^-70) gives the bits of the same data at 1, plain and complemented, smoothed
// and not, as does double data at 2^510 and 2^1000 (and 2^-600). U x 1e20, which float holds but whose
// products it does not, is right to 1e-5 of the long-double reference, and U + 1e30 in float, whose
// rows are all one, is 1/30 each and complements to zeros.
TEST(ComputeCentralityVectorFromMatrixAndSpec, SmoothedGramOfDataAtAnyScaleIsThatOfTheDataInRange) {
  std::mt19937 engine(213);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  RowMajorMatrix<float> x(30, 6);
  for (Eigen::Index k = 0; k < x.size(); ++k) x.data()[k] = unit(engine);
  const RowMajorMatrix<double> wider = x.cast<double>();
  for (const char* spec :
       {"SGRAM()", "C_SGRAM()", "SGRAM(sigma=0)", "C_SGRAM(sigma=0)", "SGRAM(sigma=2.5)"}) {
    const Vector<float> want = ComputeCentralityVectorFromMatrixAndSpec<float>(x, spec);
    for (const int exponent : {63, 66, 70, 100, 126, -70, -100}) {
      SCOPED_TRACE(std::string(spec) + " 2^" + std::to_string(exponent));
      const RowMajorMatrix<float> scaled = x * std::ldexp(1.0f, exponent);
      EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<float>(scaled, spec), want);
    }
    const Vector<double> want_double = ComputeCentralityVectorFromMatrixAndSpec<double>(wider, spec);
    for (const int exponent : {510, 1000, -600}) {
      SCOPED_TRACE(std::string(spec) + " double 2^" + std::to_string(exponent));
      const RowMajorMatrix<double> scaled = wider * std::ldexp(1.0, exponent);
      EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<double>(scaled, spec), want_double);
    }
  }
  const RowMajorMatrix<double> large = (wider * 1e20).cast<float>().cast<double>();
  EXPECT_LE(ErrorRelativeToLargest(ComputeCentralityVectorFromMatrixAndSpec<float>(
                                       RowMajorMatrix<float>(large.cast<float>()), "C_SGRAM()"),
                                   SmoothedGramComplement(large, 1.0)),
            1e-5);
  const RowMajorMatrix<float> far = (wider.array() + 1e30).matrix().cast<float>();
  const Vector<float> even = ComputeCentralityVectorFromMatrixAndSpec<float>(far, "SGRAM()");
  EXPECT_EQ(even.minCoeff(), even.maxCoeff());
  EXPECT_NEAR(even(0), 1.0 / 30, 1e-7);
  EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<float>(far, "C_SGRAM()"), Vector<float>::Zero(30));
}

// L2NORMCC does not change with the scale of a row: data at 2^63 and above, whose squares float cannot
// hold, gives the bits of the same data at 1, in both forms and complemented.
TEST(ComputeCentralityVectorFromMatrixAndSpec, L2NormOfDataAtAnyScaleIsThatOfTheDataInRange) {
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  RowMajorMatrix<float> tall(40, 6);
  for (Eigen::Index k = 0; k < tall.size(); ++k) tall.data()[k] = unit(engine);
  const RowMajorMatrix<float> wide = tall.topRows(6).transpose();
  const RowMajorMatrix<float>* const shapes[] = {&tall, &wide};
  for (const RowMajorMatrix<float>* x : shapes) {
    for (const char* spec : {"L2NORMCC()", "C_L2NORMCC()"}) {
      const Vector<float> want = ComputeCentralityVectorFromMatrixAndSpec<float>(*x, spec);
      for (const int exponent : {63, 66, 67, 70, 100, 126}) {
        SCOPED_TRACE(std::to_string(x->rows()) + "x" + std::to_string(x->cols()) + " " + spec + " 2^" +
                     std::to_string(exponent));
        const RowMajorMatrix<float> scaled = *x * std::ldexp(1.0f, exponent);
        EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<float>(scaled, spec), want);
      }
      const RowMajorMatrix<double> wider = x->cast<double>();
      const Vector<double> want_double = ComputeCentralityVectorFromMatrixAndSpec<double>(wider, spec);
      for (const int exponent : {200, 510, 1000}) {
        SCOPED_TRACE(std::string(spec) + " double 2^" + std::to_string(exponent));
        const RowMajorMatrix<double> scaled = wider * std::ldexp(1.0, exponent);
        EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<double>(scaled, spec), want_double);
      }
    }
  }
}

// Where the complement does not cancel, it is the largest value minus each value of the centrality,
// bit for bit.
TEST(ComputeCentralityVectorFromMatrixAndSpec, ComplementsValuesApartAsTheLargestMinusEach) {
  const RowMajorMatrix<float> positive = MatrixOf<float>({{1, 2, 0.5}, {3, 1, 2}, {0.25, 4, 1}, {2, 2, 3}});
  const RowMajorMatrix<float> signed_values =
      MatrixOf<float>({{1, -2, 0.5}, {3, 1, 2}, {-1, 4, 1}, {2, 0, 3}});
  for (const char* kind : {"L2NORMCC()", "ROWMIN()", "ROWSUM()", "ROWENT()"}) {
    SCOPED_TRACE(kind);
    const RowMajorMatrix<float>& x = std::string(kind) == "L2NORMCC()" ? signed_values : positive;
    const Vector<float> c = ComputeCentralityVectorFromMatrixAndSpec<float>(x, kind);
    const Vector<float> want = (c.maxCoeff() - c.array()).matrix();
    EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<float>(x, std::string("C_") + kind), want);
  }
}

// The complement of a float matrix's L2NORMCC decides most of its ties from bounds on the float form's
// rounding and forms in double only the rows that come near them: its bits are those of the bounds
// from the whole double form, at any thread count, on uniform data (whose largest rows come near),
// copies of one row (ties that the double rows must find), near-constant rows, an identity and data
// far from the origin (whose complements are noise), and rows past float's squares.
TEST(ComputeCentralityVectorFromMatrixAndSpec, L2NormComplementKeepsTheBitsOfTheWholeDoubleForm) {
  std::mt19937 engine(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto matrix = [&](Eigen::Index rows, Eigen::Index cols, double offset, double spread) {
    RowMajorMatrix<float> x(rows, cols);
    for (Eigen::Index k = 0; k < x.size(); ++k)
      x.data()[k] = static_cast<float>(offset + spread * unit(engine));
    return x;
  };
  const RowMajorMatrix<float> uniform = matrix(300, 300, 0.0, 1.0);
  RowMajorMatrix<float> copies = matrix(200, 40, 0.0, 1.0);
  for (const Eigen::Index i : {31, 97, 150, 199}) copies.row(i) = copies.row(3);
  const RowMajorMatrix<float> near_constant = matrix(120, 24, 5.0, 1e-4);
  const RowMajorMatrix<float> identity = RowMajorMatrix<float>::Identity(40, 40);
  const RowMajorMatrix<float> far = matrix(150, 12, 1e6, 1.0);
  RowMajorMatrix<float> far_first_column = matrix(150, 12, 0.0, 1.0);
  far_first_column.col(0).array() += 1e6f;
  RowMajorMatrix<float> large = matrix(80, 20, 0.0, 1.0);
  large.topRows(10) *= std::ldexp(1.0f, 70);
  struct Case {
    const char* name;
    const RowMajorMatrix<float>* x;
  };
  const bool saved_screen = centrality_internal::L2NormTieScreen();
  const int saved_limit = LibraryThreadLimit.load();
  for (const Case& c :
       {Case{"uniform", &uniform}, Case{"copies of a row", &copies},
        Case{"near-constant rows", &near_constant}, Case{"identity", &identity}, Case{"1e6 + U", &far},
        Case{"first column 1e6 + U", &far_first_column}, Case{"rows at 2^70", &large}}) {
    centrality_internal::SetL2NormTieScreen(false);
    LibraryThreadLimit = 1;
    const Vector<float> want = ComputeCentralityVectorFromMatrixAndSpec<float>(*c.x, "C_L2NORMCC()");
    centrality_internal::SetL2NormTieScreen(true);
    for (const int limit : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", thread limit " + std::to_string(limit));
      LibraryThreadLimit = limit;
      EXPECT_EQ(ComputeCentralityVectorFromMatrixAndSpec<float>(*c.x, "C_L2NORMCC()"), want);
    }
    if (std::string(c.name) == "copies of a row") {
      // The copies of the largest row tie with it; the others stand apart.
      const Eigen::Index zeros = (want.array() == 0.0f).count();
      EXPECT_GE(zeros, 2);
      EXPECT_LT(zeros, 10);
    }
  }
  centrality_internal::SetL2NormTieScreen(saved_screen);
  LibraryThreadLimit = saved_limit;
}

}  // namespace
}  // namespace tarnella
