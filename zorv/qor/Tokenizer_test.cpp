#include "zorv/qor/Tokenizer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::qor {
namespace {

std::vector<std::string> Split(const char* text, const char* delimiters, bool returnEmpty) {
  Tokenizer<NarrowString> tokenizer(NarrowString(text), NarrowString(delimiters), returnEmpty);
  std::vector<std::string> tokens;
  while (tokenizer.HasMoreTokens()) {
    NarrowString token = tokenizer.NextToken();
    tokens.emplace_back(token.CStr(), token.Length());
    if (tokens.size() > 16) break;  // a runaway loop fails instead of hanging
  }
  return tokens;
}

TEST(TokenizerTest, SplitsInBothModes) {
  using Tokens = std::vector<std::string>;
  struct Case {
    const char* text;
    const char* delimiters;
    Tokens merged;
    Tokens withEmpty;
  } cases[] = {
      {"a::b", ":", {"a", "b"}, {"a", "", "b"}},
      {":a:", ":", {"a"}, {"", "a", ""}},
      {"", ":", {}, {""}},
      {"abc", ":", {"abc"}, {"abc"}},
      {"a, b", " ,", {"a", "b"}, {"a", "", "b"}},
      {"user:secret:3", ":", {"user", "secret", "3"}, {"user", "secret", "3"}},
      {":::", ":", {}, {"", "", "", ""}},
      {"abc", "", {"abc"}, {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << c.text << "' by '" << c.delimiters << "'");
    EXPECT_EQ(Split(c.text, c.delimiters, false), c.merged);
    EXPECT_EQ(Split(c.text, c.delimiters, true), c.withEmpty);
  }
}

TEST(TokenizerTest, OwnsItsCopiesAndStaysInsideTheText) {
  NarrowString text("a:b");
  Tokenizer<NarrowString> tokenizer(text, NarrowString(":"), false);
  text = "changed";  // the tokenizer works on its own copy
  EXPECT_TRUE(tokenizer.NextToken() == NarrowString("a"));
  EXPECT_TRUE(tokenizer.NextToken() == NarrowString("b"));
  EXPECT_FALSE(tokenizer.HasMoreTokens());
  EXPECT_TRUE(tokenizer.NextToken().IsEmpty());  // past the end: empty, no read
  EXPECT_FALSE(tokenizer.HasMoreTokens());
}

TEST(TokenizerTest, WideInstantiation) {
  Tokenizer<WideString> tokenizer(WideString(L"x;y"), WideString(L";"), true);
  EXPECT_TRUE(tokenizer.NextToken() == WideString(L"x"));
  EXPECT_TRUE(tokenizer.NextToken() == WideString(L"y"));
  EXPECT_FALSE(tokenizer.HasMoreTokens());
}

}  // namespace
}  // namespace zorv::qor
