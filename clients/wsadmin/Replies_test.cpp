/*
 * Feeds sample bodies to the three parsers and compares the entries they return. The key tests
 * cover both ends of the number's range, a list of malformed keys, and the rule that an error
 * message does not quote the key.
 */
#include "clients/wsadmin/Replies.h"

#include <gtest/gtest.h>

namespace wsadmin {
namespace {

TEST(Replies, WebServerListMarksSwitchableServers) {
  // Mixes CR LF, an empty line and a bare LF; the empty line yields no entry, so three remain.
  const auto list = ParseWebServers("System\r\nApplication64+\r\n\r\nOther\n");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "System");
  EXPECT_FALSE(list[0].switchable);
  EXPECT_EQ(list[1].name, "Application64");
  EXPECT_TRUE(list[1].switchable);
  EXPECT_EQ(list[2].name, "Other");
  EXPECT_TRUE(ParseWebServers("").empty());
}

TEST(Replies, ServicesListDecodesItsAttributes) {
  const auto list = ParseServices(
      "<Services>\n<Service Name=\"A&amp;B &quot;x&quot;\" Status=\"Paused\"/>\n"
      "<Service Name=\"Logger\" Status=\"Running\"/>\n</Services>\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "A&B \"x\"");
  EXPECT_EQ(list[0].status, "Paused");
  EXPECT_EQ(list[1].name, "Logger");
  EXPECT_TRUE(ParseServices("<Services/>").empty());
  // The text stops inside a tag, which is an error only because the parser is told that no more
  // input follows.
  EXPECT_THROW(ParseServices("<Services><Service"), ReplyError);
}

TEST(Replies, ApiKeyText) {
  const ApiKeyParts p = ParseApiKey("A1:B2:-7");
  EXPECT_EQ(p.first, "A1");
  EXPECT_EQ(p.second, "B2");
  EXPECT_EQ(p.number, -7);
  EXPECT_EQ(ParseApiKey("a:b:2147483647").number, 2147483647);
  EXPECT_EQ(ParseApiKey("a:b:-2147483648").number, INT32_MIN);
  // The numbers fail at different checks: 2147483648 has ten digits and is one past the range,
  // while 99999999999 has eleven and is stopped by the length.
  for (const char* bad : {"", "a:b", "a:b:", ":b:1", "a::1", "a:b:1:2", "a:b:x", "a:b:7x",
                          "a:b:2147483648", "a:b:-", "a:b:+1", "a:b:99999999999"}) {
    EXPECT_THROW(ParseApiKey(bad), ReplyError) << bad;
  }
}

TEST(Replies, ApiKeyErrorsDoNotRepeatTheKey) {
  try {
    // Both text fields are well formed, so the failure comes from the number check, after the
    // parts have already been split off.
    ParseApiKey("secret-part:other:nonumber");
    // Reached only when nothing was thrown; without it the test would pass in that case.
    FAIL();
  } catch (const ReplyError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret-part"), std::string::npos);
  }
}

}  // namespace
}  // namespace wsadmin
