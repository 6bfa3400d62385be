#include "zorv/qor/Base64.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::qor {
namespace {

const std::size_t kInvalid = kBase64InvalidLength;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(Base64DecodedLength, JudgesLengthAndTrailingPadding) {
  struct Case {
    const char* text;
    std::size_t expected;
    const char* why;
  } cases[] = {
      {"", 0, "empty text"},
      {"QUJD", 3, "one full group"},
      {"QUI=", 2, "one pad"},
      {"QQ==", 1, "two pads"},
      {"Q===", 1, "ends in ==, whatever precedes"},
      {"QQ=A", kInvalid, "pad before a non-pad last character"},
      {"QUJDQQ", kInvalid, "length 6, unpadded"},
      {"QUJ", kInvalid, "length 3"},
      {"QUJDQUJD", 6, "two groups"},
      {"Q!J=", 2, "characters other than the last two are not judged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string text = c.text;
    EXPECT_EQ(Base64DecodedLength(text.data(), text.data() + text.size()), c.expected);
  }
}

struct Vector {
  const char* text;
  std::string bytes;
};

// RFC 4648 section 10, plus the two characters where the alphabets differ.
std::vector<Vector> SharedVectors() {
  return {
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QR==", "A"},  // spare low bits are ignored
      {"AAAA", Bytes({0, 0, 0})},
  };
}

TEST(Base64Decode, RfcVectorsInBothAlphabets) {
  for (Base64Alphabet mode : {Base64Standard, Base64UrlSafe}) {
    for (const Vector& v : SharedVectors()) {
      SCOPED_TRACE(std::string(v.text) + (mode == Base64UrlSafe ? " url-safe" : " standard"));
      const std::string text = v.text;
      EXPECT_EQ(Base64DecodeString(text, mode), v.bytes);
      std::vector<unsigned char> out(v.bytes.size(), 0xAA);
      EXPECT_EQ(Base64Decode(text.data(), text.data() + text.size(), out.data(),
                             out.data() + out.size(), mode),
                0);
      EXPECT_EQ(std::string(out.begin(), out.end()), v.bytes);
    }
  }
}

TEST(Base64Decode, EachAlphabetAdmitsOnlyItsOwnPair) {
  struct Case {
    const char* text;
    Base64Alphabet mode;
    int expected;
    std::string bytes;
  } cases[] = {
      {"+/8=", Base64Standard, 0, Bytes({0xFB, 0xFF})},
      {"-_8=", Base64UrlSafe, 0, Bytes({0xFB, 0xFF})},
      {"-_8=", Base64Standard, -1, Bytes({0xAA, 0xAA})},
      {"+/8=", Base64UrlSafe, -1, Bytes({0xAA, 0xAA})},
      {"AB_=", Base64Standard, -1, Bytes({0xAA, 0xAA})},
      {"AB+=", Base64UrlSafe, -1, Bytes({0xAA, 0xAA})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.mode == Base64UrlSafe ? " url-safe" : " standard"));
    const std::string text = c.text;
    std::vector<unsigned char> out(2, 0xAA);
    EXPECT_EQ(Base64Decode(text.data(), text.data() + text.size(), out.data(),
                           out.data() + out.size(), c.mode),
              c.expected);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
  }
}

TEST(Base64Decode, OutputRangeMustBeExactlyFilled) {
  const std::string text = "Zm9vYmFy";  // "foobar"
  struct Case {
    std::size_t outSize;
    int expected;
    std::string out;
    const char* why;
  } cases[] = {
      {6, 0, "foobar", "exactly full"},
      {5, -1, std::string(5, '#'), "one short: nothing is written"},
      {7, -1, "foobar#", "one long: decoded, then reported as not full"},
      {0, -1, "", "empty output range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<unsigned char> out(c.outSize + 1, '#');  // one sentinel past the range
    EXPECT_EQ(Base64Decode(text.data(), text.data() + text.size(), out.data(),
                           out.data() + c.outSize, Base64Standard),
              c.expected);
    EXPECT_EQ(std::string(out.begin(), out.begin() + c.outSize), c.out);
    EXPECT_EQ(out[c.outSize], '#') << "wrote past the output range";
  }
}

TEST(Base64Decode, MalformedTextsKeepWhatWasDecodedBefore) {
  struct Case {
    std::string text;
    int expected;
    std::string decodeOut;     // output of Base64Decode into a '#'-filled buffer
    std::string decodeString;  // result of Base64DecodeString
    const char* why;
  } cases[] = {
      {"", -1, "", "", "empty text"},
      {"QUJDQQ", -1, "", "", "unpadded length 6"},
      {"QQ=A", -1, "", "", "pad before the last character"},
      {"Q===", -1, "#", Bytes({0}), "a lone character decodes to nothing"},
      {"QUJD!UJD", -1, "ABC###", Bytes({'A', 'B', 'C', 0, 0, 0}), "invalid second group"},
      {"!UJDQUJD", -1, "######", std::string(6, '\0'), "invalid first character"},
      {"QUJD QQ=", -1, "ABC##", Bytes({'A', 'B', 'C', 0, 0}), "space"},
      {"QUJD\nQQ=", -1, "ABC##", Bytes({'A', 'B', 'C', 0, 0}), "line break"},
      {"QQ==QUJD", -1, "A#####", Bytes({'A', 0, 0, 0, 0, 0}),
       "text after the first pad is ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<unsigned char> out(c.decodeOut.size() + 1, '#');
    EXPECT_EQ(Base64Decode(c.text.data(), c.text.data() + c.text.size(), out.data(),
                           out.data() + c.decodeOut.size(), Base64Standard),
              c.expected);
    EXPECT_EQ(std::string(out.begin(), out.end() - 1), c.decodeOut);
    EXPECT_EQ(out.back(), '#');
    EXPECT_EQ(Base64DecodeString(c.text, Base64Standard), c.decodeString);
  }
}

TEST(Base64Encode, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (Base64Alphabet mode : {Base64Standard, Base64UrlSafe}) {
    const char* forbidden = mode == Base64UrlSafe ? "+/" : "-_";
    for (std::size_t length = 0; length <= 70; ++length) {
      SCOPED_TRACE(length);
      // Start at different offsets so every byte value lands in every
      // position of a group.
      const std::string input = bytes.substr(length * 3 % 190, length);
      const std::string text = Base64Encode(input.data(), input.size(), mode);
      EXPECT_EQ(text.size() % 4, 0u);
      EXPECT_EQ(text.find_first_of(forbidden), std::string::npos);
      EXPECT_EQ(Base64DecodedLength(text.data(), text.data() + text.size()), input.size());
      EXPECT_EQ(Base64DecodeString(text, mode), input);
    }
  }
}

TEST(Base64Encode, RfcVectors) {
  EXPECT_EQ(Base64Encode("", 0, Base64Standard), "");
  for (const Vector& v : SharedVectors()) {
    if (std::string(v.text) == "QR==") continue;  // not canonical
    EXPECT_EQ(Base64Encode(v.bytes.data(), v.bytes.size(), Base64Standard), v.text);
  }
  EXPECT_EQ(Base64Encode("\xFB\xFF", 2, Base64UrlSafe), "-_8=");
  EXPECT_EQ(Base64Encode("\xFB\xFF", 2, Base64Standard), "+/8=");
}

// The fast path for clean text into a buffer one byte longer than length:
// false when it gave up.
bool DecodeClean(const std::string& text, bool urlSafe, std::size_t length, std::string* out) {
  std::vector<std::uint8_t> buffer(length + 1, 0xEE);
  if (!Base64DecodeClean(text.data(), text.data() + text.size(),
                         urlSafe ? Base64UrlSafe : Base64Standard, buffer.data(), length)) {
    return false;
  }
  EXPECT_EQ(buffer[length], 0xEE) << "wrote past the end";
  out->assign(buffer.begin(), buffer.begin() + length);
  return true;
}

// The in-place form on a copy of text: false when it gave up.
bool DecodeCleanInPlace(std::string text, bool urlSafe, std::string* out) {
  std::size_t length = 0;
  if (!Base64DecodeCleanInPlace(&text[0], text.size(), urlSafe ? Base64UrlSafe : Base64Standard,
                                &length)) {
    return false;
  }
  EXPECT_LE(length, text.size());
  out->assign(text.data(), length);
  return true;
}

TEST(Base64DecodeClean, DecodesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zg==", "f"},        {"Zm8=", "fo"},        {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    for (bool urlSafe : {false, true}) {
      std::string out;
      ASSERT_TRUE(DecodeClean(c.first, urlSafe, std::string(c.second).size(), &out));
      EXPECT_EQ(out, c.second);
    }
  }
  std::string out;
  ASSERT_TRUE(DecodeClean("-_-_", true, 3, &out));
  EXPECT_EQ(out, "\xfb\xff\xbf");
  ASSERT_TRUE(DecodeClean("+/+/", false, 3, &out));
  EXPECT_EQ(out, "\xfb\xff\xbf");
}

TEST(Base64DecodeClean, GivesUpOnTextThatIsNotClean) {
  struct Case {
    const char* why;
    std::string text;
    bool urlSafe;
    std::size_t length;
  };
  const Case cases[] = {
      {"other alphabet", "+/+/", true, 3},
      {"other alphabet, url-safe", "-_-_", false, 3},
      {"space", "Zm9 ", false, 3},
      {"line break", "Zm9v\nZm9v", false, 6},
      {"padding inside", "Zg==Zm9v", false, 4},
      {"three padding characters", "Z===", false, 0},
      {"length not a multiple of four", "Zm9", false, 2},
      {"wrong decoded length", "Zm9v", false, 2},
      {"NUL", std::string("Zm\0v", 4), false, 3},
      {"other alphabet deep in a long text", "Zm9vZm9vZm9vZm9vZm-vZm9vZm9vZm9v", false, 24},
      {"other alphabet deep in a long text, url-safe", "Zm9vZm9vZm9vZm9vZm9vZ/9vZm9vZm9v", true,
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string out;
    EXPECT_FALSE(DecodeClean(c.text, c.urlSafe, c.length, &out));
    // The in-place form takes the length from the text itself.
    if (std::string(c.why) != "wrong decoded length") {
      EXPECT_FALSE(DecodeCleanInPlace(c.text, c.urlSafe, &out));
    }
  }
}

// The exact rules are the reference: clean text must decode the same.
TEST(Base64DecodeClean, AgreesWithTheExactRules) {
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    std::string raw(random() % 200, '\0');
    for (char& ch : raw) ch = static_cast<char>(random());
    const bool urlSafe = round % 2 == 0;
    const Base64Alphabet alphabet = urlSafe ? Base64UrlSafe : Base64Standard;
    const std::string text = Base64Encode(raw.data(), raw.size(), alphabet);
    SCOPED_TRACE(text);
    if (raw.empty()) continue;
    std::string out;
    ASSERT_TRUE(DecodeClean(text, urlSafe, raw.size(), &out));
    EXPECT_EQ(out, raw);
    EXPECT_EQ(out, Base64DecodeString(text, alphabet));
    std::string inPlace;
    ASSERT_TRUE(DecodeCleanInPlace(text, urlSafe, &inPlace));
    EXPECT_EQ(inPlace, raw);
  }
}

}  // namespace
}  // namespace zorv::qor
