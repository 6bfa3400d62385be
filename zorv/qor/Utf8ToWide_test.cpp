#include "zorv/qor/Utf8ToWide.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"

namespace zorv::qor {
namespace {

// Copies bytes into a heap block of exactly their size, so that the
// sanitizer build flags any read past the end of the range.
std::unique_ptr<char[]> Exact(const std::string& bytes) {
  std::unique_ptr<char[]> block(new char[bytes.size() == 0 ? 1 : bytes.size()]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

struct ValidCase {
  const char* reason;
  std::string bytes;
  std::uint32_t value;
};

const ValidCase kValid[] = {
    {"ASCII", "A", 0x41},
    {"zero byte", std::string(1, '\0'), 0},
    {"two bytes", "\xC3\xA9", 0xE9},
    {"three bytes", "\xE2\x82\xAC", 0x20AC},
    {"smallest four-byte value", "\xF0\x90\x80\x80", 0x10000},
    {"surrogate accepted", "\xED\xA0\x80", 0xD800},
    {"above Unicode accepted", "\xF4\x90\x80\x80", 0x110000},
    {"five bytes", "\xF8\x88\x80\x80\x80", 0x200000},
    {"smallest six-byte value", "\xFC\x84\x80\x80\x80\x80", 0x4000000},
    {"largest value", "\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF},
};

TEST(Utf8ToWideTest, DecodesEverySequenceLength) {
  for (const ValidCase& c : kValid) {
    SCOPED_TRACE(c.reason);
    auto block = Exact(c.bytes);
    wchar_t value = 0;
    EXPECT_EQ(DecodeUtf8Sequence(value, block.get(), block.get() + c.bytes.size(), false),
              c.bytes.size());
    EXPECT_EQ(static_cast<std::uint32_t>(value), c.value);
    wchar_t untouched = L'#';
    DecodeUtf8Sequence(untouched, block.get(), block.get() + c.bytes.size(), true);
    EXPECT_EQ(untouched, L'#') << "validate-only stores nothing";
  }
}

TEST(Utf8ToWideTest, EveryTruncationIsInvalidAndReadsNothingBeyond) {
  for (const ValidCase& c : kValid) {
    for (std::size_t length = 1; length < c.bytes.size(); ++length) {
      SCOPED_TRACE(::testing::Message() << c.reason << ", first " << length << " bytes");
      std::string prefix = c.bytes.substr(0, length);
      auto block = Exact(prefix);
      EXPECT_THROW(CountUtf8CodePoints(block.get(), block.get() + length),
                   exception::InvalidSequence);
    }
  }
}

TEST(Utf8ToWideTest, RejectsInvalidSequences) {
  struct Case {
    const char* reason;
    std::string bytes;
  } cases[] = {
      {"lone continuation", "\x80"},
      {"overlong lead C0", "\xC0\x80"},
      {"overlong lead C1", "\xC1\xBF"},
      {"FE", "\xFE"},
      {"FF", "\xFF"},
      {"overlong three bytes", "\xE0\x80\x80"},
      {"overlong four bytes", "\xF0\x80\x80\x80"},
      {"overlong five bytes", "\xF8\x80\x80\x80\x88"},
      {"overlong six bytes", "\xFC\x80\x80\x80\x80\x80"},
      {"ASCII where a continuation belongs", "\xC3\x41"},
      {"lead where a continuation belongs", "\xE2\xC3\xA9"},
      {"invalid after valid text", "ok\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto block = Exact(c.bytes);
    const char* last = block.get() + c.bytes.size();
    try {
      CountUtf8CodePoints(block.get(), last);
      FAIL() << "accepted";
    } catch (const exception::InvalidSequence& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF8 encoding sequence");
      ASSERT_NE(e.GetSourceFile(), nullptr);
      EXPECT_NE(std::strstr(e.GetSourceFile(), "zorv/qor/Utf8ToWide"), nullptr);
    }
    wchar_t out[8];
    EXPECT_THROW(Utf8ToWideAll(block.get(), last, out, out + 8), exception::InvalidSequence);
  }
}

TEST(Utf8ToWideTest, CountsCodePoints) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x80\x80";
  EXPECT_EQ(CountUtf8CodePoints(text.data(), text.data() + text.size()), 4u);
  EXPECT_EQ(CountUtf8CodePoints(text.data(), text.data()), 0u);
  EXPECT_EQ(CountUtf8CodePoints(nullptr, text.data()), 0u);
}

TEST(Utf8ToWideTest, RangeDecodingStopsWhenOutputIsFull) {
  const std::string text = "a\xC3\xA9z";
  auto block = Exact(text);
  wchar_t out[4] = {L'#', L'#', L'#', L'#'};
  const char* in = block.get();
  EXPECT_EQ(Utf8ToWide(in, block.get() + text.size(), out, out + 2), 2u);
  EXPECT_EQ(in, block.get() + 3);
  EXPECT_EQ(out[0], L'a');
  EXPECT_EQ(out[1], static_cast<wchar_t>(0xE9));
  EXPECT_EQ(out[2], L'#') << "written past the output range";
  EXPECT_THROW(Utf8ToWideAll(block.get(), block.get() + text.size(), out, out + 2),
               exception::BufferOverflow);
  EXPECT_NO_THROW(Utf8ToWideAll(block.get(), block.get() + text.size(), out, out + 3));
  // Room to spare: decoding stops where the input ends.
  in = block.get();
  EXPECT_EQ(Utf8ToWide(in, block.get() + text.size(), out, out + 4), 3u);
  EXPECT_EQ(in, block.get() + text.size());
  EXPECT_EQ(out[3], L'#');
}

TEST(Utf8ToWideTest, BadOutputRangeIsAnArgumentError) {
  const char text[] = "abc";
  wchar_t out[4];
  const char* in = text;
  EXPECT_THROW(Utf8ToWide(in, text + 3, nullptr, out), exception::InvalidArgument);
  EXPECT_THROW(Utf8ToWide(in, text + 3, out + 2, out + 1), exception::InvalidArgument);
  const char* none = nullptr;
  EXPECT_EQ(Utf8ToWide(none, text + 3, out, out + 4), 0u);
  EXPECT_EQ(Utf8ToWide(in, text + 3, out, out), 0u);
  EXPECT_EQ(in, text);
}

TEST(Utf8ToWideTest, WholeStringForm) {
  WideString w = Utf8ToWideString(NarrowString("caf\xC3\xA9"));
  EXPECT_EQ(std::wstring(w.CStr(), w.Length()), L"caf\u00E9");
  EXPECT_TRUE(Utf8ToWideString(NarrowString()).IsEmpty());
  EXPECT_THROW(Utf8ToWideString(NarrowString("\xC3")), exception::InvalidSequence);
}

}  // namespace
}  // namespace zorv::qor
