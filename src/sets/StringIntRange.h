// Range texts of integer lists: ascending integers written compactly in the grammar of the range
// specifications, joining runs of equally spaced values ("0:2,5:3:11"). The range parser reads the
// text back to the same members.
#ifndef TARNELLA_SETS_STRINGINTRANGE_H
#define TARNELLA_SETS_STRINGINTRANGE_H

#include <string>
#include <vector>

namespace tarnella {

class Set;

// The values are sorted ascending and repeats dropped first.
std::string ToRangeString(const std::vector<int>& values);
std::string ToRangeString(std::vector<int>&& values);
// The elements of a set, whatever its iteration order; the empty set gives the empty text.
std::string ToRangeString(const Set& set);

}  // namespace tarnella

#endif  // TARNELLA_SETS_STRINGINTRANGE_H
