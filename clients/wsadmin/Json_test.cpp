/*
 * Checks the JSON writer and both readers by running literal texts through them and comparing the
 * results. The flat reader and its typed getters come first, then the nested reader with
 * JsonNode's lookups. Refusals are tested in two places: some texts fail while being parsed,
 * others parse well and fail only when a value is asked for as the wrong type.
 */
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
  // The getters do not convert between kinds: a string is refused as a number and a number as
  // text.
  EXPECT_THROW(JsonInteger(o, "user"), JsonError);
  EXPECT_THROW(JsonText(o, "ServerTime"), JsonError);
  EXPECT_THROW(JsonText(o, "missing"), JsonError);
  EXPECT_TRUE(ParseFlatJsonObject("{}").empty());
}

TEST(Json, NonFlatOrBrokenTextIsRefused) {
  // Each text breaks one rule, among them nesting, text after the object, a lone high surrogate, a
  // raw control byte and an unquoted name.
  for (const char* bad : {"", "[]", "{", "{\"a\":}", "{\"a\":[1]}", "{\"a\":{\"b\":1}}",
                          "{\"a\":1}x", "{\"a\":\"\\x\"}", "{\"a\":\"\\ud800\"}",
                          "{\"a\":\"unterminated}", "{\"a\":\"\x01\"}", "{a:1}"}) {
    EXPECT_THROW(ParseFlatJsonObject(bad), JsonError) << bad;
  }
  // The value alone fills kMaxJsonText, so the 8 bytes of braces, quotes, name and colon around it
  // carry the text past the bound.
  EXPECT_THROW(ParseFlatJsonObject("{\"a\":\"" + std::string(kMaxJsonText, 'x') + "\"}"),
               JsonError);
}

TEST(Json, IntegersOutOfRangeOrFractionalAreRefused) {
  // All three are valid JSON numbers, so the parse succeeds and JsonInteger does the refusing. 1e3
  // is refused although its value is whole, and b exceeds the 64-bit maximum of about 9.2e18.
  const auto o = ParseFlatJsonObject("{\"a\":1.5,\"b\":99999999999999999999,\"c\":1e3}");
  EXPECT_THROW(JsonInteger(o, "a"), JsonError);
  EXPECT_THROW(JsonInteger(o, "b"), JsonError);
  EXPECT_THROW(JsonInteger(o, "c"), JsonError);
}

TEST(Json, NestedDocuments) {
  const JsonNode n = ParseJson(
      " {\"total\":2,\"records\":[{\"seq\":7,\"user\":\"a\"},{\"seq\":6,\"x\":[[],{}]}],"
      "\"total\":3} ");
  EXPECT_EQ(n.Integer("total"), 3) << "a later duplicate wins";
  const JsonNode* records = n.Find("records");
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(records->items.size(), 2u);
  EXPECT_EQ(records->items[0].Integer("seq"), 7);
  EXPECT_EQ(records->items[0].TextOr("user", "-"), "a");
  EXPECT_EQ(records->items[1].TextOr("user", "-"), "-");
  EXPECT_EQ(ParseJson("[]").kind, JsonNode::Kind::kArray);
  EXPECT_EQ(ParseJson("\"s\"").text, "s");
}

TEST(Json, BrokenOrTooDeepDocumentsAreRefused) {
  for (const char* bad : {"", "[", "[1,]", "{\"a\"}", "[1] 2", "{\"a\":1,}", "[tru]"}) {
    EXPECT_THROW(ParseJson(bad), JsonError) << bad;
  }
  // The outermost array counts as depth 0, so kMaxJsonDepth + 1 = 33 brackets are still accepted
  // and the 34th is refused.
  const std::string deepest =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_NO_THROW(ParseJson(deepest)) << "nested exactly to the bound";
  EXPECT_THROW(ParseJson("[" + deepest + "]"), JsonError) << "one level more";
}

}  // namespace
}  // namespace wsadmin
