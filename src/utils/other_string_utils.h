// Byte-string helpers: the token extractor and abbreviated-keyword matcher of the transformation
// string parser, whitespace cleaners and affix tests. Character classes are those of the "C" locale.
#ifndef TARNELLA_UTILS_OTHER_STRING_UTILS_H
#define TARNELLA_UTILS_OTHER_STRING_UTILS_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tarnella {

// The run of letters, digits and '_' that starts at `offset` (empty when none starts there).
// A negative offset throws std::runtime_error; an offset past the end throws std::out_of_range.
std::string YankOutAlphaNumericTokenPrefixFromStringStartingAtOffset(const std::string& text, int offset);

// (index, matched length) of the keyword sharing the longest common prefix with `key` read from
// `offset`: an exact match wins at once, a tie for the longest match throws std::runtime_error,
// no match at all gives (-1, -1). An empty key or an empty list gives (-1, 0).
std::pair<int, int> FindBestPrefixMatchInStringList(const std::string& key, int offset,
                                                    const char* const* keywords, int keyword_count);

std::string TrimWhitespace(const std::string& text);
// The first position at or after `position` that holds neither a space nor a tab (text.size() when
// there is none): the blanks of the CCF and matrix transformation strings.
size_t SkipSpacesAndTabs(const std::string& text, size_t position);
std::string RemoveAllWhitespace(const std::string& text);
bool StartsWith(const std::string& text, const std::string& prefix);
bool EndsWith(const std::string& text, const std::string& suffix);

// The names of `known` nearest to `unknown`, nearest first and at most `most` of them, for a "the
// nearest are ..." line after an unknown name. Near are: a name equal to it but for letter case;
// one that begins with it, contains it or is contained in it (of 3 characters or more), as near as
// one edit; one whose characters all stand in it in order or the other way round, beginning alike
// and neither half as long again as the other plus one (of 4 characters or more: "sumsize" and
// "summarysize"), as near as two; one a few edits away (insertions,
// deletions, substitutions and swaps of neighbouring characters). At most 1 edit is near for a
// name of up to 4 characters, 2 up to 8, 3 beyond. Only names at most one step farther than the
// nearest are given; ties keep the order of `known`. Letter case is ignored. Empty when none is near.
std::vector<std::string> NearestNames(const std::string& unknown, const std::vector<std::string>& known,
                                      size_t most = 3);

}  // namespace tarnella

#endif  // TARNELLA_UTILS_OTHER_STRING_UTILS_H
