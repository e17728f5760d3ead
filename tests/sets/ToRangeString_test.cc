/*
 * Pins the text that ToRangeString gives for vectors and for several set types. Equally spaced
 * runs are written first:last when the step is 1 and first:step:last otherwise, and commas join
 * the runs and single values.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sets/RangeSet.h"
#include "sets/RealBitSet.h"
#include "sets/StringIntRange.h"
#include "sets/UnorderedHashSet.h"

namespace tarnella {
namespace {

TEST(ToRangeString, JoinsEquallySpacedRuns) {
  struct Case {
    std::vector<int> values;
    const char* want;
  };
  // Two values alone are not joined: in {0, 1, 2, 4, 6} the 2 already ends 0:2, so 4 and 6 stay
  // separate.
  for (const Case& c :
       {Case{{}, ""}, Case{{7}, "7"}, Case{{1, 5}, "1,5"}, Case{{0, 1, 2, 3}, "0:3"},
        Case{{0, 2, 4, 6}, "0:2:6"}, Case{{0, 1, 2, 5, 8, 11}, "0:2,5:3:11"}, Case{{3, 4, 6}, "3,4,6"},
        Case{{0, 1, 2, 4, 6}, "0:2,4,6"}, Case{{0, 2, 3, 4}, "0,2:4"},
        Case{{9, 14, 18, 22, 24, 26, 27, 28, 35}, "9,14:4:22,24,26,27,28,35"},
        // Sorted and without repeats, (1, 3, 5) is one run of spacing 2, written as
        // a run like (0, 2, 4, 6) is.
        Case{{5, 1, 5, 3}, "1:2:5"}, Case{{5, 1, 5}, "1,5"}, Case{{-3, -2, -1}, "-3:-1"},
        // Spacings are taken without int overflow.
        Case{{-2147483647 - 1, 0, 2147483647}, "-2147483648,0,2147483647"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ToRangeString(c.values), c.want);
    std::vector<int> owned = c.values;
    // An rvalue argument has to give the same text as the const lvalue above.
    EXPECT_EQ(ToRangeString(std::move(owned)), c.want);
  }
}

TEST(ToRangeString, WritesTheElementsOfAnySetAscending) {
  UnorderedHashSet hashed(100);
  // Inserted out of order; 10 to 40 share step 10, and 99 breaks the run.
  for (int e : {40, 10, 30, 20, 99}) hashed.insert(e);
  EXPECT_EQ(ToRangeString(hashed), "10:10:40,99");
  RealBitSet bits(10);
  for (int e : {9, 1, 2}) bits.insert(e);
  EXPECT_EQ(ToRangeString(bits), "1,2,9");
  EXPECT_EQ(ToRangeString(FixedGroundSet(5)), "0:4");
  EXPECT_EQ(ToRangeString(FixedEmptySet(5)), "");
}

}  // namespace
}  // namespace tarnella
