/*
 * Checks the conversion through a table of values at the edges of each overload, then checks that
 * unusable bases raise UnableToConvert in all three overloads.
 */
#include "zorv/qor/osdep/IntegerToString.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"

namespace zorv::qor::osdep {
namespace {

TEST(IntegerToStringTest, DigitsInBase) {
  // Each conversion is stored as a callable, so one table can mix the overloads and a call runs
  // only once its reason is on the trace.
  struct Case {
    const char* reason;
    std::function<WideString()> convert;
    std::wstring expected;
  } cases[] = {
      {"zero", [] { return IntegerToString(0u, 10); }, L"0"},
      {"16-bit maximum in hex", [] { return IntegerToString(std::uint16_t{65535}, 16); }, L"FFFF"},
      {"binary", [] { return IntegerToString(5u, 2); }, L"101"},
      {"32-bit binary maximum", [] { return IntegerToString(0xFFFFFFFFu, 2); },
       std::wstring(32, L'1')},
      {"base 36", [] { return IntegerToString(35u, 36); }, L"Z"},
      {"unsigned maximum", [] { return IntegerToString(0xFFFFFFFFu, 10); }, L"4294967295"},
      {"negative in base 10", [] { return IntegerToString(std::int32_t{-1}, 10); }, L"-1"},
      {"negative in base 16 is unsigned", [] { return IntegerToString(std::int32_t{-1}, 16); },
       L"FFFFFFFF"},
      {"most negative", [] { return IntegerToString(std::int32_t{-2147483647 - 1}, 10); },
       L"-2147483648"},
      {"signed positive", [] { return IntegerToString(std::int32_t{443}, 10); }, L"443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    WideString result = c.convert();
    // Comparing by pointer and length also catches a wrong Length(), which reading up to a
    // terminator would miss.
    EXPECT_EQ(std::wstring(result.CStr(), result.Length()), c.expected);
  }
}

TEST(IntegerToStringTest, BaseOutsideTwoToThirtySixFails) {
  // 1 and 37 lie just outside the range; 0 takes a separate check, ahead of the division.
  for (std::uint32_t base : {0u, 1u, 37u, 100u}) {
    SCOPED_TRACE(base);
    EXPECT_THROW(IntegerToString(5u, base), exception::UnableToConvert);
    // Value 0 has a single digit, yet its base must still be checked.
    EXPECT_THROW(IntegerToString(std::uint16_t{0}, base), exception::UnableToConvert);
    EXPECT_THROW(IntegerToString(std::int32_t{-5}, base), exception::UnableToConvert);
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
