// Set specifications: the texts and JSON objects through which users name sets over [0, n).
//
// A text (all whitespace removed first) is
//   "{range}"      a range text read by StringIntRange, e.g. "{0:4,7}", "{all}", "{}";
//   "{RAND(k)}"    k distinct random elements, "{RAND(k,seed)}" from an engine of its own;
//   "{RAND(p)}"    each element with probability p (a number that is not a plain size);
//   "[e1,e2,...]"  an element list;
//   anything else  the name of a JSON file holding one JSON set object;
// and a leading "C" complements any of them. A JSON set object has exactly one of the keys
// "set" (a set text, an array of elements or a nested object), "union", "intersection" (arrays
// of objects) and "complement" (an object). Set texts inside files may name further files, up to
// a nesting depth of 10, and JSON set objects nest at most 1,000 levels deep, files included;
// reading a set never writes or runs anything.
#ifndef TARNELLA_SETS_SETSPECIFICATION_H
#define TARNELLA_SETS_SETSPECIFICATION_H

#include <memory>
#include <random>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sets/UnorderedHashSet.h"

namespace tarnella {

// The maximum nesting depth of set texts read through JSON files.
constexpr int kMaximumSetSpecificationDepth = 10;

// A new set over [0, n) from a set specification text. `rng` draws the random forms; a null
// engine is replaced by one seeded with 12345. Callers pass depth 0.
std::unique_ptr<UnorderedHashSet> CreateSetFromStringOrLoadFromJSONFile(const std::string& spec, int n,
                                                                        std::mt19937* rng, int depth);

// A new set over [0, n) from one JSON set object; `depth` is that of the text that led here.
std::unique_ptr<UnorderedHashSet> ProcessJsonSetObject(const nlohmann::json& object, int n, std::mt19937* rng,
                                                       int depth);

}  // namespace tarnella

#endif  // TARNELLA_SETS_SETSPECIFICATION_H
