/*
 * Checks StringToInteger with tables of texts, bases and expected results for the strict and the
 * lenient types. RunCases feeds each row through both the narrow and the wide overload, so the two
 * must agree. Separate tests cover independence from the process locale and the source location
 * carried by the exception.
 */
#include "zorv/qor/osdep/StringToInteger.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "zorv/qor/Exception.h"

namespace zorv::qor::osdep {
namespace {

// One row: text, base, and the result or failure for a type.
template <typename T>
struct Case {
  const char* text;
  std::uint32_t base;
  bool fails;
  // Not compared when fails is set; such rows just hold 0.
  T expected;
};

template <typename T>
void RunCases(const Case<T>* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Case<T>& c = cases[i];
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(::testing::Message() << "'" << c.text << "' base " << c.base);
    NarrowString narrow(c.text);
    WideString wide(c.text);  // ASCII: the same text
    if (c.fails) {
      EXPECT_THROW(StringToInteger<T>(narrow, c.base), exception::UnableToConvert);
      EXPECT_THROW(StringToInteger<T>(wide, c.base), exception::UnableToConvert);
    } else {
      EXPECT_EQ(StringToInteger<T>(narrow, c.base), c.expected);
      EXPECT_EQ(StringToInteger<T>(wide, c.base), c.expected);
    }
  }
}

TEST(StringToIntegerTest, Strict16Bit) {
  // "65536" passes the multiplication at 65530 and fails on adding 6, as only 5 more fit. Bases 1
  // and 37 lie just outside the accepted range.
  const Case<std::uint16_t> cases[] = {
      {"65535", 10, false, 65535}, {"65536", 10, true, 0},
      {"655350", 10, true, 0},  // overflow in the multiplication
      {" 80", 10, true, 0},        {"80 ", 10, true, 0},
      {"", 10, true, 0},           {"-", 10, true, 0},
      {"+", 10, true, 0},          {"+443", 10, false, 443},
      {"-1", 10, false, 65535},    {"-1", 16, false, 1},  // the sign is ignored outside base 10
      {"0x1F", 16, false, 31},     {"0X1f", 16, false, 31},
      {"0x", 16, true, 0},         {"fe80", 16, false, 0xFE80},
      {"FFFF", 16, false, 0xFFFF}, {"10000", 16, true, 0},
      {"12a", 10, true, 0},        {"7", 1, true, 0},
      {"7", 37, true, 0},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(StringToIntegerTest, Strict8And32Bit) {
  // The '.' in "1.2" ends the digits with text left over, which the strict mode refuses.
  const Case<std::uint8_t> octets[] = {
      {"255", 10, false, 255}, {"256", 10, true, 0},  {"0", 10, false, 0},
      {"1.2", 10, true, 0},    {"007", 10, false, 7},
  };
  RunCases(octets, sizeof octets / sizeof octets[0]);
  // The largest word passes and the next one fails. In "zz" each z is worth 35, the highest digit
  // of base 36, giving 1295.
  const Case<std::uint32_t> words[] = {
      {"4294967295", 10, false, 4294967295u},
      {"4294967296", 10, true, 0},
      {"zz", 36, false, 35 * 36 + 35},
  };
  RunCases(words, sizeof words / sizeof words[0]);
}

TEST(StringToIntegerTest, Lenient32BitSigned) {
  // In "abc" the a is worth 10, which is no digit of base 10, so parsing stops at once with 0.
  // "99999999999" throws at its tenth digit, before the sign check is reached. Base 0 must be
  // refused before the overflow check divides by it.
  const Case<std::int32_t> cases[] = {
      {"  42abc", 10, false, 42},
      {"abc", 10, false, 0},
      {"", 10, false, 0},
      {"   ", 10, false, 0},
      {"-2147483648", 10, false, -2147483647 - 1},
      {"2147483647", 10, false, 2147483647},
      {"2147483648", 10, true, 0},
      {"-2147483649", 10, true, 0},
      {"99999999999", 10, true, 0},
      {"-0", 10, true, 0},
      {"-", 10, true, 0},
      {"\t-17 rest", 10, false, -17},
      {"FFFFFFFF", 16, false, -1},
      {"-10", 16, false, 16},
      {"0x7fffffff", 16, false, 0x7FFFFFFF},
      {"5", 0, true, 0},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(StringToIntegerTest, IndependentOfProcessLocale) {
  ::zorv::testing::ScopedLocale utf8(::zorv::testing::kUtf8Locale);
  // The expectations below mean something only while the UTF-8 locale is in force.
  ASSERT_TRUE(utf8.ok());
  // A no-break space is a space in the UTF-8 locale's wide classes, but not
  // in "C": it stops the lenient parse before any digit.
  EXPECT_EQ(StringToInteger<std::int32_t>(WideString(L"\u00A012"), 10), 0);
  EXPECT_EQ(StringToInteger<std::int32_t>(WideString(L"\u0663"), 10), 0);  // Arabic-Indic 3
  EXPECT_THROW(StringToInteger<std::uint16_t>(WideString(L"\u0663"), 10),
               exception::UnableToConvert);
}

TEST(StringToIntegerTest, FailureCarriesItsLocation) {
  try {
    // The x is worth 33, too large for base 10, so it is left over and the strict mode throws.
    StringToInteger<std::uint16_t>(NarrowString("x"), 10);
    FAIL();
  } catch (const exception::UnableToConvert& e) {
    EXPECT_STREQ(e.what(), "Unable to convert.");
    ASSERT_NE(e.GetSourceFile(), nullptr);
    // Matching a part of the path leaves room for any leading build directory.
    EXPECT_NE(std::strstr(e.GetSourceFile(), "zorv/qor/osdep/StringToInteger"), nullptr);
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
