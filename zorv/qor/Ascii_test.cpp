#include "zorv/qor/Ascii.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace zorv::qor {
namespace {

TEST(AsciiTest, EqualsNoCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
    const char* reason;
  } cases[] = {
      {"Content-Type", "content-type", true, "letters differ in case only"},
      {"", "", true, "two empty texts"},
      {"abc", "abcd", false, "a prefix is not equal"},
      {"a-b", "a_b", false, "punctuation is compared exactly"},
      {"@", "`", false, "the bytes beside the letters are not letters"},
      {"[", "{", false, "'[' and '{' differ by the case bit but are no letters"},
      {"\xe9t\xe9", "\xc9T\xc9", false, "bytes above 0x7F are not folded (Latin-1 e acute)"},
      {"\xe1", "\xc1", false, "'a' + 0x80 is not 'A' + 0x80"},
      {"\xe9", "\xe9", true, "equal bytes above 0x7F are equal"},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true, "a NUL inside counts"},
      {std::string_view("a\0b", 3), "a", false, "nothing ends at a NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(EqualsNoCaseAscii(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsNoCaseAscii(c.b, c.a), c.equal);
  }
}

TEST(AsciiTest, CaseIgnoresTheProcessLocale) {
  // A locale whose toupper maps bytes above 0x7F, where one is installed;
  // "C.UTF-8" and "C" at least keep the test meaningful for ASCII.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"de_DE.ISO-8859-1", "en_US.ISO-8859-1", "C.UTF-8", "C"}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(ToUpperAscii('\xe9'), '\xe9');
    EXPECT_EQ(ToLowerAscii('\xc9'), '\xc9');
    EXPECT_FALSE(EqualsNoCaseAscii("\xe9", "\xc9"));
    EXPECT_EQ(ToUpperAscii('z'), 'Z');
    EXPECT_EQ(ToLowerAscii('A'), 'a');
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(AsciiTest, StartsWithNoCase) {
  EXPECT_TRUE(StartsWithNoCaseAscii("Basic abc", "basic "));
  EXPECT_TRUE(StartsWithNoCaseAscii("x", ""));
  EXPECT_FALSE(StartsWithNoCaseAscii("Basi", "basic"));
  EXPECT_FALSE(StartsWithNoCaseAscii("Bearer", "basic"));
}

TEST(AsciiTest, Trim) {
  struct Case {
    std::string_view text;
    std::string_view characters;
    std::string_view trimmed;
    const char* reason;
  } cases[] = {
      {" \t\r\n\v\fa b\f\v\n\r\t ", kAsciiWhiteSpace, "a b", "all six at both ends, inner kept"},
      {"", kAsciiWhiteSpace, "", "empty stays empty"},
      {" \t \n", kAsciiWhiteSpace, "", "only white space"},
      {"x", kAsciiWhiteSpace, "x", "one byte, nothing to trim"},
      {"\xa0x\xa0", kAsciiWhiteSpace, "\xa0x\xa0", "a Latin-1 no-break space is no white space"},
      {std::string_view("\0x\0", 3), kAsciiWhiteSpace, std::string_view("\0x\0", 3),
       "a NUL is no white space"},
      {" \tv\r\n", " \t", "v\r\n", "a smaller set leaves the others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(TrimAscii(c.text, c.characters), c.trimmed);
  }
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    EXPECT_EQ(IsAsciiWhiteSpace(byte), kAsciiWhiteSpace.find(byte) != std::string_view::npos) << c;
  }
}

TEST(AsciiTest, HexValueAtTheEdgesOfEachRange) {
  struct Case {
    char c;
    int value;
  } cases[] = {{'/', -1},  {'0', 0},  {'9', 9},  {':', -1},    {'@', -1},    {'A', 10},
               {'F', 15},  {'G', -1}, {'`', -1}, {'a', 10},    {'f', 15},    {'g', -1},
               {'\0', -1}, {' ', -1}, {'x', -1}, {'\xb0', -1}, {'\xe1', -1}, {'\xff', -1}};
  for (const Case& c : cases) EXPECT_EQ(HexValue(c.c), c.value) << static_cast<int>(c.c);
}

}  // namespace
}  // namespace zorv::qor
