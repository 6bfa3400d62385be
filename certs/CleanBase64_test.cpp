#include "certs/CleanBase64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "service/Base64.h"

namespace ws::runtime::sysAdmin {
namespace {

bool Decode(const std::string& text, bool urlSafe, std::size_t length, std::string* out) {
  std::vector<std::uint8_t> buffer(length + 1, 0xEE);
  if (!DecodeCleanBase64(text.data(), text.data() + text.size(), urlSafe, buffer.data(), length)) {
    return false;
  }
  EXPECT_EQ(buffer[length], 0xEE) << "wrote past the end";
  out->assign(buffer.begin(), buffer.begin() + length);
  return true;
}

// The in-place form on a copy of text: false when it gave up.
bool DecodeInPlace(std::string text, bool urlSafe, std::string* out) {
  std::size_t length = 0;
  if (!DecodeCleanBase64InPlace(&text[0], text.size(), urlSafe, &length)) return false;
  EXPECT_LE(length, text.size());
  out->assign(text.data(), length);
  return true;
}

TEST(CleanBase64, DecodesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    for (bool urlSafe : {false, true}) {
      std::string out;
      ASSERT_TRUE(Decode(c.first, urlSafe, std::string(c.second).size(), &out));
      EXPECT_EQ(out, c.second);
    }
  }
  std::string out;
  ASSERT_TRUE(Decode("-_-_", true, 3, &out));
  EXPECT_EQ(out, "\xfb\xff\xbf");
  ASSERT_TRUE(Decode("+/+/", false, 3, &out));
  EXPECT_EQ(out, "\xfb\xff\xbf");
}

TEST(CleanBase64, GivesUpOnTextThatIsNotClean) {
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
      {"other alphabet deep in a long text, url-safe", "Zm9vZm9vZm9vZm9vZm9vZ/9vZm9vZm9v", true, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string out;
    EXPECT_FALSE(Decode(c.text, c.urlSafe, c.length, &out));
    // The in-place form takes the length from the text itself.
    if (std::string(c.why) != "wrong decoded length") {
      EXPECT_FALSE(DecodeInPlace(c.text, c.urlSafe, &out));
    }
  }
}

// The general codec is the reference: clean text must decode the same.
TEST(CleanBase64, AgreesWithTheServiceCodec) {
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
    ASSERT_TRUE(Decode(text, urlSafe, raw.size(), &out));
    EXPECT_EQ(out, raw);
    EXPECT_EQ(out, Base64DecodeString(text, alphabet));
    std::string inPlace;
    ASSERT_TRUE(DecodeInPlace(text, urlSafe, &inPlace));
    EXPECT_EQ(inPlace, raw);
  }
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
