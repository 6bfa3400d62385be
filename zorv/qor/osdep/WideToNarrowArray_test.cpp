#include "zorv/qor/osdep/WideToNarrowArray.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zorv/qor/Exception.h"
#include "zorv/qor/ScopedLocale.h"

namespace zorv::qor::osdep {
namespace {

TEST(WideToNarrowArrayTest, ConvertsIntoATerminatedArray) {
  struct Case {
    const char* reason;
    const char* locale;
    const wchar_t* text;
    const char* encoding;
    std::string expected;
  } cases[] = {
      {"empty text", test::kUtf8Locale, L"", "", ""},
      {"null text", test::kUtf8Locale, nullptr, "", ""},
      {"UTF-8 locale", test::kUtf8Locale, L"A\u20AC", "", "A\xE2\x82\xAC"},
      {"ASCII locale", test::kAsciiLocale, L"A\u20AC", "", "A?"},
      {"every element four bytes long", test::kUtf8Locale, L"\U0001F600\U0001F600", "",
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"named encoding", test::kAsciiLocale, L"\u00E9", "ISO-8859-1", "\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    test::ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.ok());
    std::unique_ptr<char[]> array(WideToNarrowArray(c.text, c.encoding));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(std::string(array.get()), c.expected);
  }
}

TEST(WideToNarrowArrayTest, UnknownEncodingLeavesNothingAllocated) {
  EXPECT_THROW(WideToNarrowArray(L"abc", "no-such-charset"), exception::InvalidLocale);
}

}  // namespace
}  // namespace zorv::qor::osdep
