// Unified diffs compared with what diff -u prints for the same texts
// (headers aside).
#include "service/UnifiedDiff.h"

#include <gtest/gtest.h>

namespace ws::runtime::sysAdmin {
namespace {

// The header lines are the same for each case, so the table holds only the hunks and the check
// puts the header in front.
TEST(UnifiedDiff, MatchesDiffU) {
  const struct {
    const char* reason;
    std::string before;
    std::string after;
    std::string hunks;  // after "--- before\n+++ after\n"
  } cases[] = {
      {"one line changed amid context", "a\nb\nc\nd\ne\n", "a\nb\nX\nd\ne\n",
       "@@ -1,5 +1,5 @@\n a\n b\n-c\n+X\n d\n e\n"},
      {"into an empty file", "", "a\n", "@@ -0,0 +1,1 @@\n+a\n"},
      {"out of a file", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"a last line without line end", "a\nb", "a\nb\n",
       "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"far apart changes make two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
       "X\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\nY\n",
       "@@ -1,4 +1,4 @@\n-1\n+X\n 2\n 3\n 4\n@@ -9,4 +9,4 @@\n 9\n 10\n 11\n-12\n+Y\n"},
      {"an insertion after the context", "a\nb\nc\nd\n", "a\nb\nc\nd\ne\n",
       "@@ -2,3 +2,4 @@\n b\n c\n d\n+e\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(UnifiedDiff(c.before, c.after), "--- before\n+++ after\n" + c.hunks);
  }
  // Equal texts return before the header is written, so the result has no "--- before" line
  // either.
  EXPECT_EQ(UnifiedDiff("same\n", "same\n"), "");
}

// "a" is kept as common prefix and "c" as common suffix. That leaves "b" against "X" and "Y",
// which share no line: one removal and two additions.
TEST(UnifiedDiff, CountsAddedAndRemovedLines) {
  const DiffCounts counts = CountDiffLines("a\nb\nc\n", "a\nX\nY\nc\n");
  EXPECT_EQ(counts.added, 2u);
  EXPECT_EQ(counts.removed, 1u);
}

// No line is common to both sides, so the middle is all 3000 lines of each. Its table would need
// 3001 * 3001 = 9006001 cells, more than the 4194304 allowed, which leads to the branch that
// matches nothing.
TEST(UnifiedDiff, HugeMiddlesAreReplacedWhole) {
  std::string before;
  std::string after;
  for (int i = 0; i < 3000; ++i) {
    before += "b" + std::to_string(i) + "\n";
    after += "a" + std::to_string(i) + "\n";
  }
  const DiffCounts counts = CountDiffLines(before, after);
  EXPECT_EQ(counts.added, 3000u);
  EXPECT_EQ(counts.removed, 3000u);
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
