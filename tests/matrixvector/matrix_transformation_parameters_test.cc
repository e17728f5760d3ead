/*
 * Checks how typed values are read out of a command's 40 parameter slots and turned into the forms
 * and numbers the matrix code works with. ReturnAssignedParameter gives the caller's default for
 * an empty slot, and otherwise insists on the right stored type before converting. Value words
 * pass through the ParameterValueTypeTo... functions, each of which accepts its own subset of
 * words. The remaining tests cover range checks and the scale conversions that turn gravity and
 * fulcrum into the alpha and beta of SWARPCLIP.
 */
#include "matrixvector/matrix_transformation_parameters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "matrixvector/matrix_test_helpers.h"
#include "sets/set_test_helpers.h"
#include "support/source_message.h"

namespace tarnella {
namespace {

using ::tarnella::testing::ExceptionChain;
using ::tarnella::testing::ExpectChainStartsWith;
using ::tarnella::testing::kInf;
using ::tarnella::testing::kNaN;
using ::tarnella::testing::ThrownBy;
using namespace ::tarnella::matrixinplacetransformations;
using P = TransformationParameter;
using PVT = MatrixTransformationSpec::ParameterValueType;

// The function name expected in the getter's own errors; a failed word conversion reports under
// the name of the conversion function instead.
constexpr const char* kGetter = "ReturnAssignedParameter";

// 40 empty slots with `value` in the slot of `parameter`.
std::vector<std::any> Slots(P parameter, std::any value) {
  std::vector<std::any> slots(kNumTransformationParameters);
  // The std::any keeps the exact type it is given. Callers therefore write 5.0 and not 5, and
  // std::string("a") and not a bare literal, which would be stored as a pointer.
  slots[static_cast<int>(parameter)] = std::move(value);
  return slots;
}

// Shared by the default tests and const, so no test can leave a value behind for the next.
const std::vector<std::any> kEmpty(kNumTransformationParameters);

// The default is returned as given, without the checks a stored value would meet: -7 and 1e300
// come straight back. Callers are responsible for passing a sensible one.
TEST(ReturnAssignedParameter, AnEmptySlotGivesTheDefaultUnchecked) {
  EXPECT_EQ(ReturnAssignedParameter<int>(P::kvalue, kEmpty, -7), -7);
  EXPECT_EQ(ReturnAssignedParameter<double>(P::gamma, kEmpty, 1e300), 1e300);
  EXPECT_EQ(ReturnAssignedParameter<std::string>(P::filename, kEmpty, "x"), "x");
  EXPECT_FALSE(ReturnAssignedParameter<bool>(P::diagonly, kEmpty, false));
  EXPECT_EQ(ReturnAssignedParameter<PVT>(P::swarpclip_normalization, kEmpty, PVT::ColNorm), PVT::ColNorm);
  // For the form types the default already has the target type, while a stored value is a word
  // that still needs converting.
  EXPECT_EQ(ReturnAssignedParameter<ReSymmetrizationForm>(P::resymmetrize, kEmpty, RESYMMETRIZE_NONE),
            RESYMMETRIZE_NONE);
  EXPECT_EQ(ReturnAssignedParameter<MatrixScalarNormalizationForm>(P::divide_by, kEmpty, NO_NORMALIZATION),
            NO_NORMALIZATION);
}

// The value in the slot wins over the default, so each default here differs from the stored value;
// equal ones would hide a getter that ignored the slot.
TEST(ReturnAssignedParameter, ReadsValuesOfItsOwnType) {
  EXPECT_EQ(ReturnAssignedParameter<double>(P::gamma, Slots(P::gamma, 2.5), 1.0), 2.5);
  EXPECT_EQ(ReturnAssignedParameter<std::string>(P::filename, Slots(P::filename, std::string("a.npy")), ""),
            "a.npy");
  EXPECT_TRUE(ReturnAssignedParameter<bool>(P::diagonly, Slots(P::diagonly, true), false));
  EXPECT_EQ(ReturnAssignedParameter<PVT>(P::swarpclip_normalization,
                                         Slots(P::swarpclip_normalization, PVT::AllNorm), PVT::RowNorm),
            PVT::AllNorm);
  // The slot holds the word Mean and the caller asks for a form, so this goes through the word
  // conversion as well as the type check.
  EXPECT_EQ(ReturnAssignedParameter<ReSymmetrizationForm>(P::resymmetrize, Slots(P::resymmetrize, PVT::Mean),
                                                          RESYMMETRIZE_NONE),
            RESYMMETRIZE_MEAN);
  // The word None is a value, not an empty slot. It gives NO_NORMALIZATION even though the default
  // asks for a sum.
  EXPECT_EQ(ReturnAssignedParameter<MatrixScalarNormalizationForm>(
                P::divide_by, Slots(P::divide_by, PVT::None), NORMALIZE_BY_SUM),
            NO_NORMALIZATION);
  // A parsed command's slots.
  const MatrixTransformationSpec spec("{SCALARNORMALIZE(subtract_by=Trace,pvalue=3)}");
  const std::vector<std::any>& slots = spec.Commands()[0].parameters;
  // Reads slots filled by the parser, which shows that it stores the types the getter expects.
  // kvalue is not in the text, so its slot is empty and the default 8 comes back.
  EXPECT_EQ(ReturnAssignedParameter<MatrixScalarNormalizationForm>(P::subtract_by, slots, NO_NORMALIZATION),
            NORMALIZE_BY_TRACE);
  EXPECT_EQ(ReturnAssignedParameter<double>(P::pvalue, slots, 2.0), 3.0);
  EXPECT_EQ(ReturnAssignedParameter<double>(P::kvalue, slots, 8.0), 8.0);
}

// Numbers are held as doubles, so reading an int takes two tests: the value must be whole, and it
// must lie within int.
TEST(ReturnAssignedParameter, IntTakesOnlyIntegralNumbersThatFitAnInt) {
  struct Case {
    const char* label;
    std::any value;
    int want;  // when `ok`
    bool ok;
  };
  // The limits are tried from both sides: 2147483647 passes and 2147483648 does not, -2147483648
  // passes and -2147483649 does not. In C++ converting a double outside int's range is undefined,
  // so the range test has to come before the cast. The lowest int is written as a subtraction
  // because 2147483648 alone does not fit an int.
  for (const Case& c : {
           Case{"5", 5.0, 5, true},
           Case{"-3", -3.0, -3, true},
           Case{"-0", -0.0, 0, true},
           Case{"largest int", 2147483647.0, 2147483647, true},
           Case{"lowest int", -2147483648.0, -2147483647 - 1, true},
           Case{"5.5", 5.5, 0, false},
           Case{"NaN", kNaN, 0, false},
           // Integral, but beyond int: refused rather than converted.
           Case{"2^31", 2147483648.0, 0, false},
           Case{"-2^31-1", -2147483649.0, 0, false},
           Case{"1e300", 1e300, 0, false},
           Case{"+inf", kInf, 0, false},
           Case{"-inf", -kInf, 0, false},
           Case{"string", std::string("5"), 0, false},
           Case{"word", PVT::Max, 0, false},
           Case{"flag", true, 0, false},
       }) {
    SCOPED_TRACE(c.label);
    const std::vector<std::any> slots = Slots(P::kvalue, c.value);
    if (c.ok) {
      EXPECT_EQ(ReturnAssignedParameter<int>(P::kvalue, slots, 1), c.want);
    } else {
      // A bad value throws and does not fall back on the default of 1. Wrong type, fraction and
      // overflow share this one message.
      EXPECT_THROW_SOURCE_MESSAGE(ReturnAssignedParameter<int>(P::kvalue, slots, 1), std::runtime_error,
                                  kGetter, "kvalue parameter needs to be of integer type.");
    }
  }
}

// The slots are filled by hand because several of these mismatches, such as filename=5, would
// already be refused when a spec is built from text. The getter has to hold without that earlier
// check.
TEST(ReturnAssignedParameter, RefusesAValueOfAnotherTypeByName) {
  const std::vector<std::any> number = Slots(P::filename, 5.0);
  EXPECT_THROW_SOURCE_MESSAGE(ReturnAssignedParameter<std::string>(P::filename, number, ""),
                              std::runtime_error, kGetter, "filename parameter needs to be a string type.");
  const std::vector<std::any> text = Slots(P::gamma, std::string("2"));
  EXPECT_THROW_SOURCE_MESSAGE(ReturnAssignedParameter<double>(P::gamma, text, 1.0), std::runtime_error,
                              kGetter, "gamma parameter needs to be a double type.");
  // The word True is a value word and not a bool, so it does not count as a set flag.
  const std::vector<std::any> word = Slots(P::diagonly, PVT::True);
  EXPECT_THROW_SOURCE_MESSAGE(ReturnAssignedParameter<bool>(P::diagonly, word, false), std::runtime_error,
                              kGetter, "diagonly parameter needs to be a Boolean type.");
  const std::vector<std::any> flag = Slots(P::swarpclip_normalization, true);
  EXPECT_THROW_SOURCE_MESSAGE(ReturnAssignedParameter<PVT>(P::swarpclip_normalization, flag, PVT::RowNorm),
                              std::runtime_error, kGetter,
                              "swarpclip_normalization parameter needs to be a parameter value type.");
  const std::vector<std::any> resym = Slots(P::resymmetrize, 1.0);
  EXPECT_THROW_SOURCE_MESSAGE(
      ReturnAssignedParameter<ReSymmetrizationForm>(P::resymmetrize, resym, RESYMMETRIZE_NONE),
      std::runtime_error, kGetter, "resymmetrize parameter needs to be a resymmetrization form.");
  const std::vector<std::any> divide = Slots(P::divide_by, std::string("Mean"));
  EXPECT_THROW_SOURCE_MESSAGE(
      ReturnAssignedParameter<MatrixScalarNormalizationForm>(P::divide_by, divide, NO_NORMALIZATION),
      std::runtime_error, kGetter, "divide_by parameter needs to be a scalar normalization type.");
  // A word the form does not take reaches the conversion's own error.
  const std::vector<std::any> none = Slots(P::resymmetrize, PVT::None);
  EXPECT_THROW_SOURCE_MESSAGE(
      ReturnAssignedParameter<ReSymmetrizationForm>(P::resymmetrize, none, RESYMMETRIZE_NONE),
      std::invalid_argument, "ParameterValueTypeToReSymmetrizationForm",
      "Invalid ParameterValueType to convert to symmetrization form.");
}

TEST(ParameterValueTypeConversions, MapEachWordOrRefuseIt) {
  // Marks a word that the conversion must refuse. It is negative so that it cannot be mistaken for
  // one of the expected form numbers, which start at 0.
  constexpr int kBad = -1;
  struct Case {
    PVT word;
    int resymmetrization;
    int scalar_normalization;
    int swarp_normalization;
  };
  // The columns hold the forms' numeric values, so renumbering an enum fails here even if its
  // names stay the same. Mean, for instance, is 3 as a resymmetrization and 3 as a scalar
  // normalization, but no Swarp normalization. The row, column, all and none norms are accepted by
  // the Swarp conversion alone.
  for (const Case& c : {
           Case{PVT::Mean, 3, 3, kBad},
           Case{PVT::Min, 0, 0, kBad},
           Case{PVT::Max, 1, 1, kBad},
           Case{PVT::Sum, 2, 2, kBad},
           Case{PVT::Prod, 4, 4, kBad},
           Case{PVT::PNorm, kBad, 6, kBad},
           Case{PVT::RowNorm, kBad, kBad, 0},
           Case{PVT::ColNorm, kBad, kBad, 1},
           Case{PVT::AllNorm, kBad, kBad, 2},
           Case{PVT::NoNorm, kBad, kBad, 3},
           Case{PVT::True, kBad, kBad, kBad},
           Case{PVT::False, kBad, kBad, kBad},
           Case{PVT::Trace, kBad, 5, kBad},
           Case{PVT::None, kBad, 9, kBad},
           Case{PVT::Number, kBad, kBad, kBad},
       }) {
    SCOPED_TRACE(ParameterValueTypeName(c.word));
    if (c.resymmetrization == kBad) {
      EXPECT_THROW_SOURCE_MESSAGE(ParameterValueTypeToReSymmetrizationForm(c.word), std::invalid_argument,
                                  "ParameterValueTypeToReSymmetrizationForm",
                                  "Invalid ParameterValueType to convert to symmetrization form.");
    } else {
      EXPECT_EQ(ParameterValueTypeToReSymmetrizationForm(c.word), c.resymmetrization);
    }
    if (c.scalar_normalization == kBad) {
      EXPECT_THROW_SOURCE_MESSAGE(
          ParameterValueTypeToMatrixScalarNormalizationForm(c.word), std::invalid_argument,
          "ParameterValueTypeToMatrixScalarNormalizationForm",
          "Invalid ParameterValueType to convert to matrix scalar normalization form.");
    } else {
      EXPECT_EQ(ParameterValueTypeToMatrixScalarNormalizationForm(c.word), c.scalar_normalization);
    }
    if (c.swarp_normalization == kBad) {
      EXPECT_THROW_SOURCE_MESSAGE(ParameterValueTypeToSwarpMatrixNormalizationForm(c.word),
                                  std::invalid_argument, "ParameterValueTypeToSwarpMatrixNormalizationForm",
                                  "Invalid ParameterValueType to convert to Swarp normalization form.");
    } else {
      EXPECT_EQ(ParameterValueTypeToSwarpMatrixNormalizationForm(c.word), c.swarp_normalization);
    }
  }
}

TEST(EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive, RefusesValuesOutsideTheClosedRangeAndNaN) {
  // An accepted value is returned unchanged, so the check can be used inside an expression. Both
  // ends of the range belong to it.
  EXPECT_EQ(EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(0.0, 0.0, 1.0), 0.0);
  EXPECT_EQ(EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(1.0, 0.0, 1.0), 1.0);
  EXPECT_EQ(EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(0.25, 0.0, 1.0), 0.25);
  struct Case {
    double value;
    const char* message;
  };
  // There is no tolerance at the edges: even -1e-300 is refused. The message prints the value in
  // fmt's shortest form.
  for (const Case& c : {Case{1.01, "Value 1.01 must be in the range [0,1]."},
                        Case{-1e-300, "Value -1e-300 must be in the range [0,1]."},
                        Case{kInf, "Value inf must be in the range [0,1]."},
                        // NaN would otherwise pass both comparisons and reach the drivers.
                        Case{kNaN, "Value nan must be in the range [0,1]."}}) {
    SCOPED_TRACE(c.message);
    EXPECT_THROW_SOURCE_MESSAGE(EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive(c.value, 0.0, 1.0),
                                std::invalid_argument,
                                "EnsureScalarValueIsBetween2ndAndThirdArgumentInclusive", c.message);
  }
}

TEST(ScaleConversions, FriendlyAndFulcrumValues) {
  struct Case {
    double value;
    double friendly;  // NaN: refused
    double fulcrum;   // NaN: refused
  };
  // r = 200 / (v + 100) - 1 clamped to [1e-10, 1e10]; beta = f / 100.
  for (const Case& c : {Case{-100.0, 1e10, kNaN}, Case{-50.0, 3.0, kNaN}, Case{0.0, 1.0, 0.0},
                        Case{50.0, 1.0 / 3.0, 0.5}, Case{100.0, 1e-10, 1.0}, Case{100.5, kNaN, kNaN}}) {
    SCOPED_TRACE(c.value);
    // NaN in the table means that an exception is expected. It never equals itself, so isnan is
    // needed to recognise it.
    if (std::isnan(c.friendly)) {
      // The message can be fixed because 100.5 is the one row this conversion refuses.
      EXPECT_THROW_SOURCE_MESSAGE(FriendlyToInternalParameterInvertedConversion(c.value),
                                  std::invalid_argument, "FriendlyToInternalParameterInvertedConversion",
                                  "Invalid parameter value of 100.5, must be in the range [-100,100].");
    } else {
      // Compares within a few units in the last place, since 200 / 150 - 1 need not round to the
      // same double as 1.0 / 3.0.
      EXPECT_DOUBLE_EQ(FriendlyToInternalParameterInvertedConversion(c.value), c.friendly);
    }
    if (std::isnan(c.fulcrum)) {
      EXPECT_THROW_SOURCE_MESSAGE(
          FulcrumToBeta(c.value), std::invalid_argument, "FulcrumToBeta",
          fmt::format("Invalid fulcrum value of {}, must be in the range [0,100].", c.value));
    } else {
      EXPECT_EQ(FulcrumToBeta(c.value), c.fulcrum);
    }
  }
  EXPECT_THROW_SOURCE_MESSAGE(FriendlyToInternalParameterInvertedConversion(-100.5), std::invalid_argument,
                              "FriendlyToInternalParameterInvertedConversion",
                              "Invalid parameter value of -100.5, must be in the range [-100,100].");
  // The sum v + 100 is about 1e-11 here, so r would be near 2e13 without the clamp.
  EXPECT_EQ(FriendlyToInternalParameterInvertedConversion(-99.99999999999), 1e10);  // r above 1e10 is clamped
  // NaN is not refused by this conversion; it comes out as the upper limit.
  EXPECT_EQ(FriendlyToInternalParameterInvertedConversion(kNaN), 1e10);
}

TEST(ReadSwarpClipParametersLambda, ReadsAlphaAndBetaOfSwarpClipAndGravity) {
  struct Case {
    const char* text;
    double alpha;
    double beta;
  };
  // SWARPCLIP gives alpha and beta directly, while GRAVITY gives them on friendlier scales:
  // gravity=-50 becomes alpha 3 and fulcrum=25 becomes beta 0.25. Without parameters both commands
  // yield 1 and 0.5, which is also what gravity 0 and fulcrum 50 convert to.
  for (const Case& c : {Case{"{SWARPCLIP()}", 1.0, 0.5}, Case{"{SWARPCLIP(alpha=2,beta=0.25)}", 2.0, 0.25},
                        Case{"{GRAVITY()}", 1.0, 0.5}, Case{"{GRAVITY(gravity=-50,fulcrum=25)}", 3.0, 0.25},
                        Case{"{GRAVITY(gravity=100,fulcrum=100)}", 1e-10, 1.0}}) {
    SCOPED_TRACE(c.text);
    const MatrixTransformationSpec spec(c.text);
    const TransformationCommand& command = spec.Commands()[0];
    // The command type decides which pair of parameters is read, so type and slots must come from
    // the same command.
    const std::pair<double, double> got = ReadSwarpClipParametersLambda(command.type, command.parameters);
    EXPECT_EQ(got.first, c.alpha);
    EXPECT_EQ(got.second, c.beta);
  }
}

// The conversion's message speaks of a parameter value in general, so the reader wraps it in one
// that names gravity or fulcrum.
TEST(ReadSwarpClipParametersLambda, NamesABadGravityOrFulcrumOverTheRangeError) {
  struct Case {
    const char* text;
    const char* message;
    const char* cause_function;
    const char* cause;
  };
  for (const Case& c : {
           Case{"{GRAVITY(gravity=150)}", "Invalid gravity value of 150.",
                "FriendlyToInternalParameterInvertedConversion",
                "Invalid parameter value of 150, must be in the range [-100,100]."},
           Case{"{GRAVITY(fulcrum=-1)}", "Invalid fulcrum value of -1.", "FulcrumToBeta",
                "Invalid fulcrum value of -1, must be in the range [0,100]."},
       }) {
    SCOPED_TRACE(c.text);
    // Building the spec succeeds, since the tables check the kind of a value and not its range.
    // The range error appears when the parameters are read.
    const MatrixTransformationSpec spec(c.text);
    const TransformationCommand& command = spec.Commands()[0];
    const std::exception_ptr error = ThrownBy<std::invalid_argument>(
        [&] { ReadSwarpClipParametersLambda(command.type, command.parameters); });
    ExpectChainStartsWith(error, {{"ReadSwarpClipParametersLambda", c.message}, {c.cause_function, c.cause}});
    // Fixes the chain at exactly two levels: the named parameter and the range error below it.
    EXPECT_EQ(ExceptionChain(error).size(), 2u);
  }
}

}  // namespace
}  // namespace tarnella
