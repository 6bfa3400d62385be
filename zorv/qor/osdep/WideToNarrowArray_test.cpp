#include "zorv/qor/osdep/WideToNarrowArray.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "zorv/qor/Exception.h"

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
      {"empty text", ::zorv::testing::kUtf8Locale, L"", "", ""},
      {"null text", ::zorv::testing::kUtf8Locale, nullptr, "", ""},
      {"UTF-8 locale", ::zorv::testing::kUtf8Locale, L"A\u20AC", "", "A\xE2\x82\xAC"},
      {"ASCII locale", ::zorv::testing::kAsciiLocale, L"A\u20AC", "", "A?"},
      {"every element four bytes long", ::zorv::testing::kUtf8Locale, L"\U0001F600\U0001F600", "",
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"named encoding", ::zorv::testing::kAsciiLocale, L"\u00E9", "ISO-8859-1", "\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ::zorv::testing::ScopedLocale locale(c.locale);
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
