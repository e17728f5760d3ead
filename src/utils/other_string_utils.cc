#include "utils/other_string_utils.h"

#include <fmt/format.h>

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

}  // namespace

std::string YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset(const std::string& text, int offset) {
  if (offset < 0) throw std::runtime_error(SOURCE_MESSAGE("Can't use negative offset = %d.", offset));
  const size_t start = static_cast<size_t>(offset);
  if (start >= text.size()) return text.substr(start);
  size_t end = start;
  while (end < text.size() && IsTokenCharacter(text[end])) ++end;
  return text.substr(start, end - start);
}

std::pair<int, int> FindBestPrefixMatchInStringList(const std::string& key, int offset,
                                                    const char* const* keywords, int keyword_count) {
  if (keyword_count < 1 || key.empty()) return {-1, 0};
  if (offset < 0 || static_cast<size_t>(offset) >= key.size()) {
    throw std::runtime_error(SOURCE_MESSAGE("Invalid starting offset %d for search key '%s' of size %d.",
                                            offset, key.c_str(), static_cast<int>(key.size())));
  }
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
      previous_index = best_index;
      previous_length = best_length;
      best_index = i;
      best_length = length;
    }
  }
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
  size_t end = text.size();
  while (end > begin && IsWhitespace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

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
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace tarnella
