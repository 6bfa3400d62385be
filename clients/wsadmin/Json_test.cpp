#include "clients/wsadmin/Json.h"

#include <gtest/gtest.h>

namespace wsadmin {
namespace {

TEST(Json, QuoteEscapesWhatJsonNeeds) {
  EXPECT_EQ(JsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(JsonQuote("h\xC3\xA9"), "\"h\xC3\xA9\"");
}

TEST(Json, FlatObjects) {
  const auto o = ParseFlatJsonObject(
      " {\"user\" : \"ad\\u00e9\\ud83d\\ude00\", \"ServerTime\":-12, \"x\":true, \"y\":null} ");
  EXPECT_EQ(JsonText(o, "user"), "ad\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(JsonInteger(o, "ServerTime"), -12);
  EXPECT_EQ(o.at("x").kind, JsonValue::Kind::kLiteral);
  EXPECT_THROW(JsonInteger(o, "user"), JsonError);
  EXPECT_THROW(JsonText(o, "ServerTime"), JsonError);
  EXPECT_THROW(JsonText(o, "missing"), JsonError);
  EXPECT_TRUE(ParseFlatJsonObject("{}").empty());
}

TEST(Json, NonFlatOrBrokenTextIsRefused) {
  for (const char* bad : {"", "[]", "{", "{\"a\":}", "{\"a\":[1]}", "{\"a\":{\"b\":1}}",
                          "{\"a\":1}x", "{\"a\":\"\\x\"}", "{\"a\":\"\\ud800\"}",
                          "{\"a\":\"unterminated}", "{\"a\":\"\x01\"}", "{a:1}"}) {
    EXPECT_THROW(ParseFlatJsonObject(bad), JsonError) << bad;
  }
  EXPECT_THROW(ParseFlatJsonObject("{\"a\":\"" + std::string(kMaxJsonText, 'x') + "\"}"),
               JsonError);
}

TEST(Json, IntegersOutOfRangeOrFractionalAreRefused) {
  const auto o = ParseFlatJsonObject("{\"a\":1.5,\"b\":99999999999999999999,\"c\":1e3}");
  EXPECT_THROW(JsonInteger(o, "a"), JsonError);
  EXPECT_THROW(JsonInteger(o, "b"), JsonError);
  EXPECT_THROW(JsonInteger(o, "c"), JsonError);
}

}  // namespace
}  // namespace wsadmin
