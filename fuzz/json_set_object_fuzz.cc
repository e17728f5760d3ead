// libFuzzer target of JSON set objects: any JSON document read by ProcessJsonSetObject must yield a
// set or a std::exception, never a crash, a hang or a stack overflow, however deeply its objects
// nest. Set texts that would name a file are kept out, so that no input reads from the disk.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sets/SetSpecification.h"

namespace {

// Whether a "set" text is one of the text forms (braces or brackets, complemented or not), with
// whitespace removed as the reader removes it; anything else would be opened as a file name.
bool IsTextForm(const std::string& text) {
  std::string s;
  for (const char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) s += c;
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') return true;
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') return true;
  return s.size() >= 3 && s[0] == 'C' &&
         ((s[1] == '{' && s.back() == '}') || (s[1] == '[' && s.back() == ']'));
}

// Every "set" string of the document is a text form. Walked with a stack of its own: the document
// may nest far deeper than the reader accepts.
bool NamesNoFile(const nlohmann::json& document) {
  std::vector<const nlohmann::json*> pending = {&document};
  while (!pending.empty()) {
    const nlohmann::json* value = pending.back();
    pending.pop_back();
    if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        if (it.key() == "set" && it.value().is_string() && !IsTextForm(it.value().get<std::string>()))
          return false;
        pending.push_back(&it.value());
      }
    } else if (value->is_array()) {
      for (const nlohmann::json& entry : *value) pending.push_back(&entry);
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded() || !NamesNoFile(document)) return 0;
  std::mt19937 rng(1);
  try {
    const std::unique_ptr<tarnella::UnorderedHashSet> set =
        tarnella::ProcessJsonSetObject(document, 64, &rng, 0);
    (void)set->size();
  } catch (const std::exception&) {
  }
  return 0;
}
