/*
 * Works on plain bytes held in std::string, with no locale and no state kept between calls. One
 * part scores names by edit distance, then lowers the score of prefixes, contained names and
 * abbreviations, to offer replacements for an unknown name. Another part cuts a token out of a
 * text and matches a key against a keyword table by longest common prefix, throwing when two
 * keywords tie. The small trimming and affix tests return new values and leave their arguments
 * unchanged.
 */
#include "utils/other_string_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "utils/error_messages.h"

namespace tarnella {
namespace {

// ASCII classes spelt out, so that no installed locale can change what a keyword is.
bool IsTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lowers a copy through the single-character overload; bytes outside 'A' to 'Z' pass unchanged, so
// the length stays the same.
std::string LowerAscii(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Edits from a to b: insertions, deletions, substitutions and swaps of two neighbouring characters
// (each character swapped once at most), row by row with three rows kept.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  // Row 0: turning an empty prefix of a into j characters of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // A swap goes back two rows and two columns, so it needs i and j above 1. For "ab" and "ba"
      // the last cell becomes before[0] + 1 = 1, where substitutions alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // Rotates the rows without copying: previous becomes before, current becomes previous, and the
    // oldest row is left in current to be overwritten. The last finished row therefore ends in
    // previous, which is what the return reads.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

// Whether every character of `part` stands in `whole` in the same order: "sumsize" in "summarysize".
bool IsSubsequence(const std::string& part, const std::string& whole) {
  // Taking the earliest possible match for each character is enough, since it leaves the longest
  // rest of `whole` for the others. An empty `part` gives true.
  size_t at = 0;
  for (const char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

}  // namespace

std::vector<std::string> NearestNames(const std::string& unknown, const std::vector<std::string>& known,
                                      size_t most) {
  const std::string typed = LowerAscii(unknown);
  // The allowance follows the length of the typed name, not that of the known one.
  const size_t limit = typed.size() <= 4 ? 1 : typed.size() <= 8 ? 2 : 3;
  constexpr size_t kFar = std::numeric_limits<size_t>::max();
  // Runs parallel to `known`; an entry still at kFar was too far away and is never listed.
  std::vector<size_t> distance(known.size(), kFar);
  size_t nearest = kFar;
  for (size_t k = 0; k < known.size(); ++k) {
    const std::string name = LowerAscii(known[k]);
    size_t d = EditDistance(typed, name);
    const bool inside = typed.size() >= 3 && (name.find(typed) != std::string::npos ||
                                              (name.size() >= 3 && typed.find(name) != std::string::npos));
    // An empty string is a prefix of everything, hence the test on typed. The prefix case has no
    // minimum length, so a single letter brings up the names that begin with it.
    if (!typed.empty() && (StartsWith(name, typed) || inside)) d = std::min<size_t>(d, 1);
    // A name spelt out or cut short ("summarysize", "ssize" for "sumsize") is as near as two edits,
    // when both begin alike and neither is more than half as long again as the other (so that a few
    // letters do not match every long name they happen to stand in).
    const size_t shorter = std::min(typed.size(), name.size());
    const size_t longer = std::max(typed.size(), name.size());
    // For "sumsize" and "summarysize" the lengths are 7 and 11, and 7 * 3 / 2 + 1 = 11 just admits
    // the pair. Their plain distance is 4, over the limit of 2, so only this rule lets them match.
    // The minimum of 4 also makes reading the first characters valid.
    const bool spelt = shorter >= 4 && longer <= shorter * 3 / 2 + 1 && typed[0] == name[0] &&
                       (IsSubsequence(name, typed) || IsSubsequence(typed, name));
    if (spelt) d = std::min<size_t>(d, 2);
    if (d > limit) continue;
    distance[k] = d;
    nearest = std::min(nearest, d);
  }
  std::vector<std::string> names;
  if (nearest == kFar) return names;
  // Two passes, nearest distance first, each in the order of `known`. The early return above keeps
  // nearest + 1 from wrapping around.
  for (size_t step = nearest; step <= nearest + 1; ++step) {
    for (size_t k = 0; k < known.size() && names.size() < most; ++k) {
      if (distance[k] == step) names.push_back(known[k]);
    }
  }
  return names;
}

std::string YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset(const std::string& text, int offset) {
  if (offset < 0) throw std::runtime_error(SOURCE_MESSAGE("Can't use negative offset = %d.", offset));
  const size_t start = static_cast<size_t>(offset);
  // An offset equal to the size yields an empty string here, while a larger one makes substr throw
  // std::out_of_range.
  if (start >= text.size()) return text.substr(start);
  size_t end = start;
  while (end < text.size() && IsTokenCharacter(text[end])) ++end;
  return text.substr(start, end - start);
}

// Keeps the best match and the one it displaced, then compares their lengths at the end. A keyword
// need not match in full: key "rox" against "rotate" alone returns length 2, so the caller has to
// check the length if it wants more.
std::pair<int, int> FindBestPrefixMatchInStringList(const std::string& key, int offset,
                                                    const char* const* keywords, int keyword_count) {
  if (keyword_count < 1 || key.empty()) return {-1, 0};
  if (offset < 0 || static_cast<size_t>(offset) >= key.size()) {
    throw std::runtime_error(SOURCE_MESSAGE("Invalid starting offset %d for search key '%s' of size %d.",
                                            offset, key.c_str(), static_cast<int>(key.size())));
  }
  // Points into key's own buffer, whose terminating null ends the comparison loop below.
  const char* const search = key.c_str() + offset;
  int best_index = -1;
  int best_length = -1;
  int previous_index = -1;
  int previous_length = -1;
  for (int i = 0; i < keyword_count; ++i) {
    const char* keyword = keywords[i];
    if (keyword == nullptr) throw std::runtime_error(SOURCE_MESSAGE("found nullptr keyword."));
    if (keyword[0] == '\0') continue;
    int length = 0;
    while (keyword[length] != '\0' && search[length] != '\0' && keyword[length] == search[length]) ++length;
    if (length == 0) continue;
    // The exact-match test measures the whole key, not the part after the offset.
    if (keyword[length] == '\0' && static_cast<size_t>(length) == key.size()) return {i, length};
    if (best_index < 0) {
      best_index = i;
      best_length = length;
    } else if (length >= best_length) {
      // Because equal lengths also displace the best, a tie leaves both lengths the same. With key
      // "rot", "round" (2) then "rotate" (3) leaves 2 and 3, no tie; with key "ro" both give 2.
      previous_index = best_index;
      previous_length = best_length;
      best_index = i;
      best_length = length;
    }
  }
  // Both lengths are still -1 when nothing matched, so the index test must come first to keep
  // keywords[-1] from being read.
  if (best_index >= 0 && best_length == previous_length) {
    throw std::runtime_error(SOURCE_MESSAGE_FROM_STRING(fmt::format(
        "At least double match: match ({},{},'{}') and previous match ({},{},'{}') for search key '{}'.",
        best_index, best_length, keywords[best_index], previous_index, previous_length,
        keywords[previous_index], key)));
  }
  return {best_index, best_length};
}

std::string TrimWhitespace(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && IsWhitespace(text[begin])) ++begin;
  // The backward scan stops at begin, so a text of nothing but whitespace gives an empty string.
  size_t end = text.size();
  while (end > begin && IsWhitespace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A position already past the end is returned as it came.
size_t SkipSpacesAndTabs(const std::string& text, size_t position) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  return position;
}

std::string RemoveAllWhitespace(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (!IsWhitespace(c)) result.push_back(c);
  }
  return result;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: the unsigned subtraction after it would wrap around for a
  // suffix longer than the text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace tarnella
