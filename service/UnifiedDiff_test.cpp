// Unified diffs compared with what diff -u prints for the same texts
// (headers aside), and the JSON string literals of the journal's replies.
#include "service/UnifiedDiff.h"

#include <gtest/gtest.h>

#include "service/JsonString.h"

namespace ws::runtime::sysAdmin {
namespace {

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
  EXPECT_EQ(UnifiedDiff("same\n", "same\n"), "");
}

TEST(UnifiedDiff, CountsAddedAndRemovedLines) {
  const DiffCounts counts = CountDiffLines("a\nb\nc\n", "a\nX\nY\nc\n");
  EXPECT_EQ(counts.added, 2u);
  EXPECT_EQ(counts.removed, 1u);
}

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

TEST(JsonString, EscapesAndKeepsTheResultValidUtf8) {
  const struct {
    const char* reason;
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "abc", "\"abc\""},
      {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control characters and DEL", std::string("\n\r\t\x01\x7f", 5),
       "\"\\n\\r\\t\\u0001\\u007f\""},
      {"valid UTF-8 is copied", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"a stray continuation byte", "a\x80z", "\"a\\ufffdz\""},
      {"an overlong form", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"a surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"a sequence cut short", "\xE2\x82", "\"\\ufffd\\ufffd\""},
      {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
