// JSON string literals: escapes, and valid UTF-8 out whatever bytes come in.
#include "zorv/qor/JsonText.h"

#include <gtest/gtest.h>

namespace zorv::qor {
namespace {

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
    std::string out = "prefix ";
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, "prefix " + c.json);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

}  // namespace
}  // namespace zorv::qor
