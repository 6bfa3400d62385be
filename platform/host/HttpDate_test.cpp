#include "platform/host/HttpDate.h"

#include <time.h>

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

// The last second a time_t holds: 2038 on a 32-bit time_t (armhf).
constexpr std::int64_t kLastSecond = std::numeric_limits<std::time_t>::max();

// What the C library makes of seconds, in the same form.
std::string ByTheCLibrary(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

TEST(HttpDate, Table) {
  struct Case {
    std::int64_t seconds;
    const char* text;
    const char* why;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT", "the epoch"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT", "the example of RFC 9110"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT", "a leap day of a century divisible by 400"},
      {951868799, "Tue, 29 Feb 2000 23:59:59 GMT", "the last second of that day"},
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT", "a century without a leap day"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT", "the day after it"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT", "past 32-bit seconds"},
      {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT", "the end of a year"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.seconds > kLastSecond) continue;
    EXPECT_EQ(FormatHttpDate(static_cast<std::time_t>(c.seconds)), c.text);
  }
}

TEST(HttpDate, AgreesWithTheCLibraryOverTwoCenturies) {
  // A step prime to the day's length walks every time of day and weekday.
  for (std::int64_t t = 0; t < 7'000'000'000 && t <= kLastSecond; t += 86'413 * 97) {
    ASSERT_EQ(FormatHttpDate(static_cast<std::time_t>(t)),
              ByTheCLibrary(static_cast<std::time_t>(t)))
        << t;
  }
}

TEST(HttpDate, CurrentIsTheSecondOfTheCall) {
  const std::time_t before = std::time(nullptr);
  const std::string now = CurrentHttpDate();
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(now == FormatHttpDate(before) || now == FormatHttpDate(after)) << now;
}

}  // namespace
}  // namespace ws::platform::runtime
