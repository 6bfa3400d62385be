#include "zorv/qor/osdep/IConv.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "zorv/qor/Exception.h"

namespace zorv::qor::osdep {
namespace {

using ::zorv::testing::kAsciiLocale;
using ::zorv::testing::kUtf8Locale;
using ::zorv::testing::ScopedLocale;

constexpr wchar_t kWideSentinel = static_cast<wchar_t>(0x5A5A5A5A);

struct ToWideCase {
  const char* reason;
  const char* locale;
  const char* from;
  std::string input;
  std::size_t room;
  std::wstring expected;
};

TEST(IConvTest, BytesToWide) {
  const ToWideCase cases[] = {
      {"ASCII locale, stray byte", kAsciiLocale, "", "ok\xFF", 8, L"ok?"},
      {"UTF-8 locale", kUtf8Locale, "", "caf\xC3\xA9", 8, L"caf\u00E9"},
      {"incomplete sequence at the end", kUtf8Locale, "", "x\xE2\x82", 8, L"x??"},
      {"output full: stops at the limit", kUtf8Locale, "", "abcdef", 3, L"abc"},
      {"invalid bytes while the output fills", kAsciiLocale, "", "\xFF\xFF\xFF", 2, L"??"},
      {"named encoding", kAsciiLocale, "ISO-8859-1", "\xE9", 4, L"\u00E9"},
      {"empty input", kUtf8Locale, "", "", 4, L""},
  };
  for (const ToWideCase& c : cases) {
    SCOPED_TRACE(c.reason);
    ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.ok());
    wchar_t out[16];
    for (wchar_t& w : out) w = kWideSentinel;
    wchar_t* end = IConv::Convert(c.input.data(), c.input.data() + c.input.size(), c.from, out,
                                  out + c.room, "wchar_t");
    EXPECT_EQ(std::wstring(out, static_cast<std::size_t>(end - out)), c.expected);
    for (std::size_t i = static_cast<std::size_t>(end - out); i < 16; ++i) {
      EXPECT_EQ(out[i], kWideSentinel) << "written at " << i;
    }
  }
}

struct ToBytesCase {
  const char* reason;
  const char* locale;
  const char* to;
  std::wstring input;
  std::size_t room;
  std::string expected;
};

TEST(IConvTest, WideToBytes) {
  const ToBytesCase cases[] = {
      {"UTF-8 locale", kUtf8Locale, "", L"A\u20AC", 8, "A\xE2\x82\xAC"},
      {"ASCII locale", kAsciiLocale, "", L"A\u20AC", 8, "A?"},
      {"a character that does not fit the room left becomes '?'", kUtf8Locale, "", L"A\u20AC", 3,
       "A?"},
      {"exactly full", kUtf8Locale, "", L"A\u20AC", 4, "A\xE2\x82\xAC"},
      {"no room at all", kUtf8Locale, "", L"abc", 0, ""},
      {"named encoding", kAsciiLocale, "ISO-8859-1", L"\u00E9\u20AC", 4, "\xE9?"},
  };
  for (const ToBytesCase& c : cases) {
    SCOPED_TRACE(c.reason);
    ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.ok());
    char out[16];
    std::memset(out, '#', sizeof out);
    char* end = IConv::Convert(c.input.data(), c.input.data() + c.input.size(), "wchar_t", out,
                               out + c.room, c.to);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(end - out)), c.expected);
    for (std::size_t i = static_cast<std::size_t>(end - out); i < sizeof out; ++i) {
      EXPECT_EQ(out[i], '#') << "written at " << i;
    }
  }
}

TEST(IConvTest, UnknownEncodingIsAnInvalidLocale) {
  const char in[] = "abc";
  wchar_t out[4];
  try {
    IConv::Convert(in, in + 3, "no-such-charset", out, out + 4, "wchar_t");
    FAIL();
  } catch (const exception::InvalidLocale& e) {
    EXPECT_STREQ(e.what(), "Invalid locale");
    ASSERT_NE(e.GetSourceFile(), nullptr);
    EXPECT_NE(std::strstr(e.GetSourceFile(), "zorv/qor/osdep/IConv"), nullptr);
  }
  const wchar_t wide[] = L"abc";
  char bytes[4];
  EXPECT_THROW(IConv::Convert(wide, wide + 3, "wchar_t", bytes, bytes + 4, "no-such-charset"),
               exception::InvalidLocale);
}

}  // namespace
}  // namespace zorv::qor::osdep
