#include "zorv/qor/Utf8.h"

#include <gtest/gtest.h>

namespace zorv::qor {
namespace {

TEST(Utf8, DecodeTable) {
  struct Case {
    std::string in;
    std::wstring out;
    const char* why;
  } cases[] = {
      {"abc", L"abc", "ASCII"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600", "2, 3, 4 bytes"},
      {"\xC0\xAF", L"\uFFFD\uFFFD", "overlong form"},
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", "surrogate"},
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD", "above U+10FFFF"},
      {"a\xE2\x82", L"a\uFFFD\uFFFD", "truncated at the end"},
      {"\xE2(x", L"\uFFFD(x", "bad continuation resumes at the next byte"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3), "NUL kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(DecodeUtf8(c.in), c.out);
  }
}

TEST(Utf8, EncodeRoundTripAndInvalidElements) {
  std::wstring text = L"x\u00E9\u20AC\U0001F600";
  EXPECT_EQ(DecodeUtf8(EncodeUtf8(text.data(), text.size())), text);
  wchar_t bad[] = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                   static_cast<wchar_t>(-1)};
  EXPECT_EQ(EncodeUtf8(bad, 3), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zorv::qor
