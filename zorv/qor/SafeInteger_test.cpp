#include "zorv/qor/SafeInteger.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"
#include "zorv/qor/NumericCast.h"

namespace zorv::qor {
namespace {

constexpr std::uint32_t kMax = 0xFFFFFFFFu;

TEST(SafeIntegerTest, AddAndMultiplyAtTheLimits) {
  struct Case {
    const char* reason;
    bool multiply;
    std::uint32_t a;
    std::size_t b;
    bool fails;
    std::uint32_t expected;
  } cases[] = {
      {"sum exactly the maximum", false, kMax - 1, 1, false, kMax},
      {"sum one above", false, kMax, 1, true, 0},
      {"both large", false, 0x80000000u, 0x80000000u, true, 0},
      {"zero", false, 0, 0, false, 0},
      {"x4 just fits", true, 0x3FFFFFFFu, 4, false, 0xFFFFFFFCu},
      {"x4 overflows", true, 0x40000000u, 4, true, 0},
      {"x8 just fits", true, 0x1FFFFFFFu, 8, false, 0xFFFFFFF8u},
      {"x8 overflows", true, 0x20000000u, 8, true, 0},
      // SIZE_MAX is past 2^32 on 64-bit targets and 2^32 - 1 on 32-bit ones.
      {"huge element size", true, 2, SIZE_MAX, true, 0},
      {"zero count, huge element", true, 0, SIZE_MAX, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto run = [&] {
      return c.multiply ? SafeMultiply(c.a, c.b) : SafeAdd(c.a, static_cast<std::uint32_t>(c.b));
    };
    if (c.fails) {
      EXPECT_THROW(run(), exception::OutOfRange);
    } else {
      EXPECT_EQ(run(), c.expected);
    }
  }
}

TEST(SafeIntegerTest, SignedAndChainedForms) {
  EXPECT_EQ(SafeToUnsigned(0x7FFFFFFF), 0x7FFFFFFFu);
  EXPECT_THROW(SafeToUnsigned(-1), exception::OutOfRange);
  EXPECT_THROW(SafeSubtract(1, 2), exception::OutOfRange);
  EXPECT_EQ(SafeInteger(3).Add(1).Multiply(4).Value(), 16u);
  EXPECT_THROW(SafeInteger(kMax).Add(1), exception::OutOfRange);
  EXPECT_THROW(SafeInteger::FromSigned(-5), exception::OutOfRange);
}

TEST(SafeIntegerTest, FailureCarriesItsLocation) {
  try {
    SafeAdd(kMax, kMax);
    FAIL();
  } catch (const exception::OutOfRange& e) {
    ASSERT_NE(e.GetSourceFile(), nullptr);
    EXPECT_NE(std::strstr(e.GetSourceFile(), "zorv/qor/SafeInteger"), nullptr);
  }
  try {
    NumericCast<int>(std::int64_t{1} << 31);
    FAIL();
  } catch (const exception::OutOfRange& e) {
    ASSERT_NE(e.GetSourceFile(), nullptr);
    EXPECT_NE(std::strstr(e.GetSourceFile(), "zorv/qor/NumericCast"), nullptr);
  }
}

TEST(NumericCastTest, RangeChecks) {
  EXPECT_EQ(NumericCast<std::uint32_t>(std::uint64_t{kMax}), kMax);
  EXPECT_THROW(NumericCast<std::uint32_t>(std::uint64_t{1} << 32), exception::OutOfRange);
  EXPECT_EQ(NumericCast<int>(std::int64_t{-2147483647 - 1}), -2147483647 - 1);
  EXPECT_EQ(NumericCast<int>(std::int64_t{2147483647}), 2147483647);
  EXPECT_THROW(NumericCast<int>(std::int64_t{2147483648}), exception::OutOfRange);
  EXPECT_THROW(NumericCast<int>(std::int64_t{-2147483649}), exception::OutOfRange);
  EXPECT_EQ(NumericCast<int>(std::uint64_t{0x7FFFFFFF}), 0x7FFFFFFF);
  EXPECT_THROW(NumericCast<int>(std::uint64_t{0x80000000}), exception::OutOfRange);
  EXPECT_THROW(NumericCast<std::uint32_t>(-1), exception::OutOfRange);
  EXPECT_THROW(NumericCast<std::uint8_t>(256), exception::OutOfRange);
}

}  // namespace
}  // namespace zorv::qor
