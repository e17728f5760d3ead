#include "sets/SetSpecification.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

// GCC 12 reports a false -Wmaybe-uninitialized inside <regex> when it is built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "sets/RandomSubsets.h"
#include "sets/RangeSet.h"
#include "sets/SetOperations.h"
#include "sets/StringIntRange.h"
#include "utils/error_messages.h"
#include "utils/other_string_utils.h"

namespace tarnella {

namespace {

constexpr unsigned kDefaultSeed = 12345;
// Reading nested objects recurses once per level, so the nesting is bounded well inside the
// stack (a sanitized build overflows near 5,000 levels). The JSON parser itself is iterative.
constexpr int kMaximumJsonSetObjectNesting = 1000;
// The levels of JSON set objects being read on this thread, across the files they name.
thread_local int json_set_object_nesting = 0;

class JsonSetObjectNestingLevel {
 public:
  JsonSetObjectNestingLevel() { ++json_set_object_nesting; }
  ~JsonSetObjectNestingLevel() { --json_set_object_nesting; }
  JsonSetObjectNestingLevel(const JsonSetObjectNestingLevel&) = delete;
  JsonSetObjectNestingLevel& operator=(const JsonSetObjectNestingLevel&) = delete;
};
// Far above any size, seed or probability a user writes ("123456789,-987654321" is 20).
constexpr int kMaximumRandomFormArgumentLength = 256;

std::unique_ptr<UnorderedHashSet> Complemented(const Set& set, int n) {
  auto result = std::make_unique<UnorderedHashSet>(n, false);
  SetComplementInto(set, *result);
  return result;
}

// "{RAND(k)}", "{RAND(k,seed)}" or "{RAND(p)}" inside the brace text t; null when t is neither.
std::unique_ptr<UnorderedHashSet> RandomSetFromBraceText(const std::string& t, const std::string& s, int n,
                                                         std::mt19937* rng) {
  // The patterns run only on texts that can match: std::regex recurses as it consumes characters,
  // and a range text can be long.
  if (t.find("RAND(") == std::string::npos) return nullptr;
  // For the same reason a random form's argument is bounded: the patterns recurse through every
  // digit after "RAND(", so a text of some thousands of digits would crash instead of failing.
  for (size_t at = t.find("RAND("); at != std::string::npos; at = t.find("RAND(", at + 1)) {
    const size_t open = at + 5;
    const size_t close = std::min(t.find(')', open), t.size());
    if (close - open > static_cast<size_t>(kMaximumRandomFormArgumentLength))
      throw std::runtime_error(
          MakeSourceMessage(__FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
                            "Random set form with more than %d characters between its parentheses in '%s'.",
                            kMaximumRandomFormArgumentLength, s.c_str()));
  }

  const FixedGroundSet ground_set(n);
  std::mt19937 fallback(kDefaultSeed);
  std::mt19937& shared_engine = rng != nullptr ? *rng : fallback;

  // Compiled once: building the patterns took most of the time of a random form, and matching
  // against a shared const std::regex is safe from any number of threads.
  static const std::regex kSizePattern(
      R"(\s*RAND\s*\(\s*(0|[1-9][0-9]*)\s*(?:,\s*([+-]?(?:0|[1-9][0-9]*)))?\s*\)\s*)",
      std::regex::ECMAScript);
  static const std::regex kProbabilityPattern(
      R"(\s*RAND\s*\(\s*([+-]?\d+([.]\d*)?([eE][+-]?\d+)?|[.]\d+([eE][+-]?\d+)?)\s*\)\s*)",
      std::regex::ECMAScript);
  std::smatch match;
  if (std::regex_search(t, match, kSizePattern)) {
    const std::string size_text = match[1].str();
    int k;
    try {
      k = std::stoi(size_text);
    } catch (...) {
      std::throw_with_nested(std::runtime_error(MakeSourceMessage(
          __FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
          "Unable to convert '%s' (within '%s') to an integer.", size_text.c_str(), s.c_str())));
    }
    if (match[2].matched && match[2].length() > 0) {
      const std::string seed_text = match[2].str();
      int seed;
      try {
        seed = std::stoi(seed_text);
      } catch (...) {
        std::throw_with_nested(std::runtime_error(MakeSourceMessage(
            __FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
            "Unable to convert '%s' (within '%s') to an integer for a seed.", seed_text.c_str(), s.c_str())));
      }
      // A seeded form draws from an engine of its own and leaves the caller's untouched.
      std::mt19937 seeded(static_cast<uint32_t>(seed));
      return std::make_unique<UnorderedHashSet>(RandomSubsetOfSizeSubsetSize(ground_set, k, seeded));
    }
    return std::make_unique<UnorderedHashSet>(RandomSubsetOfSizeSubsetSize(ground_set, k, shared_engine));
  }

  if (std::regex_search(t, match, kProbabilityPattern)) {
    const std::string probability_text = match[1].str();
    std::printf("found floaitng point string '%s'\n", probability_text.c_str());
    float p;
    try {
      p = std::stof(probability_text);
    } catch (...) {
      std::throw_with_nested(std::runtime_error(
          MakeSourceMessage(__FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
                            "Unable to convert '%s' (within '%s') to a floating point number.",
                            probability_text.c_str(), s.c_str())));
    }
    if (p < 0 || p > 1)
      throw std::runtime_error(MakeSourceMessage(
          __FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
          "Can't create set with '%g' (within '%s') as a sample probability, must be in [0,1].",
          static_cast<double>(p), s.c_str()));
    std::printf("Sampling probability %g\n", static_cast<double>(p));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const std::function<double()> draw = [&]() { return uniform(shared_engine); };
    return std::make_unique<UnorderedHashSet>(RandomSubset(ground_set, draw, p));
  }
  return nullptr;
}

std::unique_ptr<UnorderedHashSet> SetFromBraceText(const std::string& t, const std::string& s, int n,
                                                   std::mt19937* rng) {
  if (auto random = RandomSetFromBraceText(t, s, n, rng)) return random;
  try {
    return std::make_unique<UnorderedHashSet>(StringIntRange(t, n, 0).ToUnorderedHashSet());
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
                          "Problems parsing set string {%s} with ground set size = %d.", t.c_str(), n)));
  }
}

// The elements of a bracket list "e1,e2,..." (strtol, base 0), each in [0, n); a trailing comma
// is accepted, repeats are kept for the set to drop.
std::vector<int> ElementsFromList(const std::string& list, int n) {
  std::vector<int> elements;
  if (list.empty()) return elements;
  const char* p = list.c_str();
  const char* const text_end = p + list.size();
  for (int i = 0;; ++i) {
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(p, &stop, 0);
    if (stop == p)
      throw std::invalid_argument(MakeSourceMessageFromString(
          __FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
          fmt::format("Invalid list of set elements starting at '{}' which is at position {}.", p, i)));
    // A value beyond long saturates, and so still fails the range test instead of wrapping.
    if (value < 0 || value >= n)
      throw std::invalid_argument(MakeSourceMessageFromString(
          __FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
          fmt::format("Invalid set element {} in list of elements for set with ground set size of {}.", value,
                      n)));
    elements.push_back(static_cast<int>(value));
    p = stop;
    if (p >= text_end) break;
    if (*p == ',') {
      ++p;
      if (p >= text_end) break;
    }
  }
  return elements;
}

std::unique_ptr<UnorderedHashSet> SetFromJSONFile(const std::string& filename, const std::string& s, int n,
                                                  std::mt19937* rng, int depth) {
  std::ifstream in(filename);
  if (!in)
    throw std::runtime_error(MakeSourceMessage(
        __FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
        "Can't open ASCII file named '%s' to obtain string: %s.", filename.c_str(), std::strerror(errno)));
  try {
    nlohmann::json value;
    in >> value;
    return ProcessJsonSetObject(value, n, rng, depth);
  } catch (...) {
    std::throw_with_nested(std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, "CreateSetFromStringOrLoadFromJSONFile", __LINE__,
                          "Problems parsing set spec from JSON file '%s'.", s.c_str())));
  }
}

std::unique_ptr<UnorderedHashSet> ProcessJsonIntersectionObjectValue(const nlohmann::json& value, int n,
                                                                     std::mt19937* rng, int depth) {
  if (!value.is_array())
    throw std::runtime_error(SOURCE_MESSAGE("Intersection JSON object value must be an array."));
  // The intersection of no sets is the whole ground set, the identity of intersection.
  if (value.empty()) return std::make_unique<UnorderedHashSet>(n, true);
  std::unique_ptr<UnorderedHashSet> result;
  for (const nlohmann::json& entry : value) {
    if (!entry.is_object())
      throw std::runtime_error(
          SOURCE_MESSAGE("Each intersection JSON object array value must be a set object."));
    std::unique_ptr<UnorderedHashSet> set = ProcessJsonSetObject(entry, n, rng, depth);
    if (result == nullptr)
      result = std::move(set);
    else
      SetIntersectionInPlace(*result, *set);
  }
  return result;
}

std::unique_ptr<UnorderedHashSet> ProcessJsonUnionObjectValue(const nlohmann::json& value, int n,
                                                              std::mt19937* rng, int depth) {
  if (!value.is_array())
    throw std::runtime_error(SOURCE_MESSAGE("Union JSON object value must be an array."));
  // The union of no sets is the empty set, the identity of union.
  if (value.empty()) return std::make_unique<UnorderedHashSet>(n, false);
  std::unique_ptr<UnorderedHashSet> result;
  for (const nlohmann::json& entry : value) {
    if (!entry.is_object())
      throw std::runtime_error(SOURCE_MESSAGE("Each union JSON object array value must be a set object."));
    std::unique_ptr<UnorderedHashSet> set = ProcessJsonSetObject(entry, n, rng, depth);
    if (result == nullptr)
      result = std::move(set);
    else
      SetUnionInPlace(*result, *set);
  }
  return result;
}

std::unique_ptr<UnorderedHashSet> ProcessJsonComplementObjectValue(const nlohmann::json& value, int n,
                                                                   std::mt19937* rng, int depth) {
  if (!value.is_object())
    throw std::runtime_error(SOURCE_MESSAGE("Complement JSON object value must be a JSON object."));
  return Complemented(*ProcessJsonSetObject(value, n, rng, depth), n);
}

void CheckGroundSetSize(const char* function, int n) {
  // A negative size would make the ground set of the random forms run past the end of int.
  if (n < 0)
    throw std::invalid_argument(
        MakeSourceMessage(__FILE_NAME__, function, __LINE__, "Invalid ground set size of %d.", n));
}

}  // namespace

std::unique_ptr<UnorderedHashSet> CreateSetFromStringOrLoadFromJSONFile(const std::string& spec, int n,
                                                                        std::mt19937* rng, int depth) {
  if (depth > kMaximumSetSpecificationDepth)
    throw std::invalid_argument(
        SOURCE_MESSAGE("Set parsing depth of %d has exceeded maximum nesting depth of %d.", depth,
                       kMaximumSetSpecificationDepth));
  CheckGroundSetSize(__func__, n);
  const std::string s = RemoveAllWhitespace(spec);
  if (s.empty()) throw std::runtime_error(SOURCE_MESSAGE("Unable to convert empty string to a set."));

  const size_t length = s.size();
  const bool complement_prefix = s[0] == 'C' && length > 1;
  std::unique_ptr<UnorderedHashSet> set;
  bool complement = false;
  if (s.front() == '{' && s.back() == '}') {
    set = SetFromBraceText(s.substr(1, length - 2), s, n, rng);
  } else if (complement_prefix && s[1] == '{' && s.back() == '}') {
    set = SetFromBraceText(s.substr(2, length - 3), s, n, rng);
    complement = true;
  } else if (complement_prefix && s[1] == '[' && s.back() == ']') {
    set = std::make_unique<UnorderedHashSet>(n, false);
    set->assign(ElementsFromList(s.substr(2, length - 3), n), n);
    complement = true;
  } else if (s.front() == '[' && s.back() == ']') {
    set = std::make_unique<UnorderedHashSet>(n, false);
    set->assign(ElementsFromList(s.substr(1, length - 2), n), n);
  } else {
    complement = s[0] == 'C';
    set = SetFromJSONFile(complement ? s.substr(1) : s, s, n, rng, depth);
  }
  if (complement) return Complemented(*set, n);
  return set;
}

std::unique_ptr<UnorderedHashSet> ProcessJsonSetObject(const nlohmann::json& object, int n, std::mt19937* rng,
                                                       int depth) {
  CheckGroundSetSize(__func__, n);
  const JsonSetObjectNestingLevel level;
  if (json_set_object_nesting > kMaximumJsonSetObjectNesting)
    throw std::invalid_argument(
        SOURCE_MESSAGE("JSON set objects nested deeper than %d levels.", kMaximumJsonSetObjectNesting));
  const char* const keys[] = {"set", "union", "intersection", "complement"};
  int keys_present = 0;
  if (object.is_object())
    for (const char* key : keys) keys_present += object.contains(key) ? 1 : 0;
  if (keys_present != 1)
    throw std::runtime_error(
        SOURCE_MESSAGE("A JSON set object must have one and only one of the keys '%s', '%s', '%s', or '%s'.",
                       keys[0], keys[1], keys[2], keys[3]));

  if (object.contains("union")) return ProcessJsonUnionObjectValue(object["union"], n, rng, depth);
  if (object.contains("intersection"))
    return ProcessJsonIntersectionObjectValue(object["intersection"], n, rng, depth);
  if (object.contains("complement"))
    return ProcessJsonComplementObjectValue(object["complement"], n, rng, depth);

  const nlohmann::json& value = object["set"];
  if (value.is_string())
    return CreateSetFromStringOrLoadFromJSONFile(TrimWhitespace(value.get<std::string>()), n, rng, depth + 1);
  if (value.is_object()) return ProcessJsonSetObject(value, n, rng, depth);
  if (!value.is_array())
    throw std::runtime_error(SOURCE_MESSAGE("Set value must be a valid set string or JSON object."));

  auto set = std::make_unique<UnorderedHashSet>(n, false);
  for (size_t position = 0; position < value.size(); ++position) {
    const nlohmann::json& entry = value[position];
    if (!entry.is_number_unsigned())
      throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(fmt::format(
          "Position {} in JSON array set specification is not a non-negative integer.", position)));
    // Compared with n before any narrowing, so that a huge value is never taken for a small one.
    const uint64_t element = entry.get<uint64_t>();
    if (element >= static_cast<uint64_t>(n))
      throw std::invalid_argument(SOURCE_MESSAGE_FROM_STRING(fmt::format(
          "Array position {0} of value {1} out of range, must be in [0,{2}], ground set size = {2}.",
          position, element, n)));
    set->insert(static_cast<int>(element));
  }
  return set;
}

}  // namespace tarnella
