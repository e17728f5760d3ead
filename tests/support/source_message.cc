/*
 * Splits a located error message into its parts and compares function and text with what a test
 * expects. A message without the full prefix comes back whole as text with located false, and the
 * comparison reports that before it looks at the other fields.
 */
#include "support/source_message.h"

#include <cctype>

namespace tarnella::testing {

SourceMessage ParseSourceMessage(const std::string& what) {
  SourceMessage m;
  if (what.rfind("[[@", 0) != 0) {
    m.text = what;
    return m;
  }
  const size_t close = what.find("]] ");
  if (close == std::string::npos) {
    m.text = what;
    return m;
  }
  const std::string inside = what.substr(3, close - 3);
  const size_t first = inside.find(':');
  // Only the first two colons separate fields: "a.cc:12:A::F" gives file "a.cc", line "12" and
  // function "A::F".
  const size_t second = first == std::string::npos ? first : inside.find(':', first + 1);
  if (second == std::string::npos) {
    m.text = what;
    return m;
  }
  m.file = inside.substr(0, first);
  m.line = inside.substr(first + 1, second - first - 1);
  m.function = inside.substr(second + 1);
  m.text = what.substr(close + 3);
  // An empty line field or one with a non-digit leaves located false, though the other fields stay
  // filled.
  m.located = !m.line.empty();
  for (char c : m.line) m.located = m.located && std::isdigit(static_cast<unsigned char>(c));
  return m;
}

::testing::AssertionResult IsSourceMessage(const std::string& what, const std::string& function,
                                           const std::string& text) {
  const SourceMessage m = ParseSourceMessage(what);
  if (!m.located) return ::testing::AssertionFailure() << "no source prefix in: " << what;
  if (m.function != function)
    return ::testing::AssertionFailure()
           << "function '" << m.function << "' instead of '" << function << "' in: " << what;
  if (m.text != text)
    return ::testing::AssertionFailure() << "text\n  '" << m.text << "'\ninstead of\n  '" << text << "'";
  return ::testing::AssertionSuccess();
}

}  // namespace tarnella::testing
