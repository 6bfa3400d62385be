#include "zorv/qor/WideToUtf8.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"
#include "zorv/qor/Utf8ToWide.h"

namespace zorv::qor {
namespace {

TEST(WideToUtf8Test, EncodesAtEveryLengthBoundary) {
  struct Case {
    std::uint32_t value;
    std::string bytes;
  } cases[] = {
      {0x0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x3FFFFFF, "\xFB\xBF\xBF\xBF\xBF"},
      {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.value);
    const wchar_t value = static_cast<wchar_t>(c.value);
    char out[8];
    std::memset(out, '#', sizeof out);
    const int length = static_cast<int>(c.bytes.size());
    EXPECT_EQ(EncodeUtf8Element(nullptr, nullptr, value, true), length);
    EXPECT_EQ(EncodeUtf8Element(out, out + length, value, false), length);
    EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes);
    EXPECT_EQ(out[length], '#');
    // One byte short: nothing written.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(EncodeUtf8Element(out, out + length - 1, value, false), -2);
    EXPECT_EQ(out[0], '#');
    // And it decodes back to the same value.
    wchar_t decoded = 0;
    DecodeUtf8Sequence(decoded, c.bytes.data(), c.bytes.data() + c.bytes.size(), false);
    EXPECT_EQ(decoded, value);
  }
  char out[8];
  EXPECT_EQ(EncodeUtf8Element(out, out + 8, static_cast<wchar_t>(0x80000000u), false), -1);
  EXPECT_EQ(EncodeUtf8Element(nullptr, nullptr, static_cast<wchar_t>(0xFFFFFFFFu), true), -1);
}

TEST(WideToUtf8Test, CountsBytesUpToLimit) {
  const wchar_t text[] = {L'a', 0xE9, 0x20AC, static_cast<wchar_t>(0x80000000u)};
  EXPECT_EQ(CountUtf8Bytes(text, text + 4, 0xFFFFFFFFu), 7u);  // 1 + 2 + 3 + '?'
  EXPECT_EQ(CountUtf8Bytes(text, text + 4, 5), 3u);            // the euro sign would pass 5
  EXPECT_EQ(CountUtf8Bytes(text, text + 4, 6), 6u);
  EXPECT_EQ(CountUtf8Bytes(text, text, 10), 0u);
  EXPECT_EQ(CountUtf8Bytes(nullptr, text, 10), 0u);
}

TEST(WideToUtf8Test, RangeEncodingStopsAtASequenceThatDoesNotFit) {
  const wchar_t text[] = {L'a', 0x20AC, L'b'};
  char out[6];
  std::memset(out, '#', sizeof out);
  const wchar_t* in = text;
  EXPECT_EQ(WideToUtf8(in, text + 3, out, out + 3), 1u);
  EXPECT_EQ(in, text + 1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], '#');
  EXPECT_THROW(WideToUtf8All(text, text + 3, out, out + 4), exception::BufferOverflow);
  EXPECT_NO_THROW(WideToUtf8All(text, text + 3, out, out + 5));
  EXPECT_EQ(std::string(out, 5),
            "a\xE2\x82\xAC"
            "b");
  // Room to spare: encoding stops where the input ends.
  in = text;
  out[5] = '#';
  EXPECT_EQ(WideToUtf8(in, text + 3, out, out + 6), 5u);
  EXPECT_EQ(in, text + 3);
  EXPECT_EQ(out[5], '#');
}

TEST(WideToUtf8Test, UnencodableElementBecomesQuestionMark) {
  const wchar_t text[] = {L'x', static_cast<wchar_t>(0x80000000u), L'y'};
  char out[3];
  const wchar_t* in = text;
  EXPECT_EQ(WideToUtf8(in, text + 3, out, out + 3), 3u);
  EXPECT_EQ(std::string(out, 3), "x?y");
}

TEST(WideToUtf8Test, BadOutputRangeIsAnArgumentError) {
  const wchar_t text[] = L"ab";
  char out[4];
  const wchar_t* in = text;
  try {
    WideToUtf8(in, text + 2, nullptr, out);
    FAIL();
  } catch (const exception::InvalidArgument& e) {
    ASSERT_NE(e.GetSourceFile(), nullptr);
    EXPECT_NE(std::strstr(e.GetSourceFile(), "zorv/qor/WideToUtf8"), nullptr);
  }
  EXPECT_THROW(WideToUtf8(in, text + 2, out + 1, out), exception::InvalidArgument);
  EXPECT_EQ(WideToUtf8(in, text + 2, out, out), 0u);
  const wchar_t* none = nullptr;
  EXPECT_EQ(WideToUtf8(none, text + 2, out, out + 4), 0u);
}

TEST(WideToUtf8Test, WholeStringRoundTrip) {
  const WideString text(L"A\u00E9\u20AC\U0001F600");
  NarrowString utf8 = WideToUtf8String(text);
  EXPECT_EQ(std::string(utf8.CStr(), utf8.Length()), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(Utf8ToWideString(utf8) == text);
}

}  // namespace
}  // namespace zorv::qor
