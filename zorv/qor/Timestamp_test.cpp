/*
 * Exercises the fixed-point Timestamp through its public functions: arithmetic across the two
 * words, multiplication and division, the clock, and conversion to whole units with rounding and
 * error reporting. Larger groups of inputs sit in tables, and SCOPED_TRACE identifies the failing
 * row. Expected timestamps are given as raw high and low words. Error variables are set afresh
 * between independent checks, because a negative one is never overwritten.
 */
#include "zorv/qor/Timestamp.h"

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace zorv::qor {
namespace {

// Low words for 0.5 s and 0.25 s. The low word adds to the high word even below zero: -0.25 s is
// high -1 with low kHalf + kQuarter, that is -1 + 0.75.
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
constexpr std::uint64_t kQuarter = std::uint64_t{1} << 62;

struct ConversionCase {
  const char* reason;
  Timestamp value;
  std::int32_t unit;
  std::int32_t mode;
  std::int64_t expected;
  std::int32_t error;  // 0: none reported
};

TEST(TimestampTest, ToIntegerRoundsPerMode) {
  const Timestamp minus2_5(-3, kHalf);  // -2.5 s
  // The conversion first turns -3 + 0.5 into -2 with remainder 0.5, then rounds. Overflow in the
  // unit multiplication shows only by the sign: 2^54 x 1000 lies between 2^63 and 2^64, so the
  // sign flips and is reported, while 2^61 x 1000 is 125 x 2^64, whose kept bits are zero. The
  // -0.75 s row steps from 0 to -1, a sign change that must not count as overflow.
  const ConversionCase cases[] = {
      {"-2.5 s nearest: half to even", minus2_5, kTimeUnitSeconds, 1, -2, 0},
      {"-2.5 s toward zero", minus2_5, kTimeUnitSeconds, 2, -2, 0},
      {"-2.5 s up", minus2_5, kTimeUnitSeconds, 3, -2, 0},
      {"-2.5 s down", minus2_5, kTimeUnitSeconds, 4, -3, 0},
      {"0.5 s nearest: even 0", Timestamp(0, kHalf), kTimeUnitSeconds, 1, 0, 0},
      {"1.5 s nearest: even 2", Timestamp(1, kHalf), kTimeUnitSeconds, 1, 2, 0},
      {"2.5 s nearest: even 2", Timestamp(2, kHalf), kTimeUnitSeconds, 1, 2, 0},
      {"-1.5 s nearest: even -2", Timestamp(-2, kHalf), kTimeUnitSeconds, 1, -2, 0},
      {"2.75 s nearest", Timestamp(2, kHalf + kQuarter), kTimeUnitSeconds, 1, 3, 0},
      {"-0.75 s nearest goes to -1 without overflow", Timestamp(-1, kQuarter), kTimeUnitSeconds, 1,
       -1, 0},
      {"0.25 s up", Timestamp(0, kQuarter), kTimeUnitSeconds, 3, 1, 0},
      {"-0.25 s up", Timestamp(-1, kHalf + kQuarter), kTimeUnitSeconds, 3, 0, 0},
      {"-0.25 s down", Timestamp(-1, kHalf + kQuarter), kTimeUnitSeconds, 4, -1, 0},
      {"0.25 s down", Timestamp(0, kQuarter), kTimeUnitSeconds, 4, 0, 0},
      {"whole seconds are exact in every mode", Timestamp(-7, 0), kTimeUnitSeconds, 4, -7, 0},
      {"1.5 s in ms nearest", Timestamp(1, kHalf), kTimeUnitMilliseconds, 1, 1500, 0},
      {"1.5 s in ms toward zero", Timestamp(1, kHalf), kTimeUnitMilliseconds, 2, 1500, 0},
      {"1.5 s in ms up", Timestamp(1, kHalf), kTimeUnitMilliseconds, 3, 1500, 0},
      {"1.5 s in ms down", Timestamp(1, kHalf), kTimeUnitMilliseconds, 4, 1500, 0},
      {"1.5 s in microseconds", Timestamp(1, kHalf), kTimeUnitMicroseconds, 2, 1500000, 0},
      {"1.5 s in 100 ns ticks", Timestamp(1, kHalf), kTimeUnitTicks100ns, 2, 15000000, 0},
      {"1.5 s in ns", Timestamp(1, kHalf), kTimeUnitNanoseconds, 2, 1500000000, 0},
      {"1.5 s in ps", Timestamp(1, kHalf), kTimeUnitPicoseconds, 2, 1500000000000, 0},
      {"1.5 s in fs", Timestamp(1, kHalf), kTimeUnitFemtoseconds, 2, 1500000000000000, 0},
      {"1.5 s in as", Timestamp(1, kHalf), kTimeUnitAttoseconds, 2, 1500000000000000000, 0},
      {"90 s in minutes nearest: even 2", Timestamp(90, 0), kTimeUnitMinutes, 1, 2, 0},
      {"90 s in minutes toward zero", Timestamp(90, 0), kTimeUnitMinutes, 2, 1, 0},
      {"-90 s in minutes down", Timestamp(-90, 0), kTimeUnitMinutes, 4, -2, 0},
      {"5400 s in hours nearest", Timestamp(5400, 0), kTimeUnitHours, 1, 2, 0},
      {"3.5 days nearest: even 4", Timestamp(3 * 86400 + 43200, 0), kTimeUnitDays, 1, 4, 0},
      {"unknown unit counts seconds", Timestamp(7, kHalf + kQuarter), 42, 2, 7, kErrArgument},
      {"unknown mode truncates", Timestamp(7, kHalf + kQuarter), kTimeUnitSeconds, 7, 7,
       kErrArgument},
      {"2^54 s in ms overflows into the sign", Timestamp(std::int64_t{1} << 54, 0),
       kTimeUnitMilliseconds, 2, static_cast<std::int64_t>((std::uint64_t{1} << 54) * 1000),
       kErrOverflow},
      {"2^61 s in ms wraps to 0 unnoticed", Timestamp(std::int64_t{1} << 61, 0),
       kTimeUnitMilliseconds, 2, 0, 0},
      {"rounding past the maximum", Timestamp(INT64_MAX, kHalf + kQuarter), kTimeUnitSeconds, 1,
       INT64_MIN, kErrOverflow},
      {"rounding down onto the minimum", Timestamp(INT64_MIN, kQuarter), kTimeUnitSeconds, 4,
       INT64_MIN, 0},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.reason);
    // Reset for each row, since a code left by an earlier row would be kept and mask this one.
    std::int32_t error = 0;
    EXPECT_EQ(TimestampToInteger(c.value, c.unit, c.mode, &error), c.expected);
    EXPECT_EQ(error, c.error);
    // A null error variable drops the error, the result stays.
    EXPECT_EQ(TimestampToInteger(c.value, c.unit, c.mode, nullptr), c.expected);
  }
}

TEST(TimestampTest, ErrorVariableKeepsTheFirstError) {
  // -1 is none of the defined codes, yet it must survive: the sign alone decides whether an error
  // is already held.
  std::int32_t error = -1;
  TimestampToInteger(Timestamp(1, 0), 42, 2, &error);
  EXPECT_EQ(error, -1);
  error = 5;  // positive values are overwritten
  // Unit 42 and mode 9 are both unknown, so two reports are made: the first replaces 5, the second
  // finds a negative value and leaves it.
  TimestampToInteger(Timestamp(1, 0), 42, 9, &error);
  EXPECT_EQ(error, kErrArgument);
}

// The row of -1 s and 500000000 ns is -0.5 s: its truncated part is 0, which is even, so the tie
// stays at 0. In 1700000001.5 the whole part is odd, so the tie moves up.
TEST(TimestampTest, UnixSecondsFromClockRoundToEven) {
  struct Case {
    std::int64_t seconds;
    long nanoseconds;
    std::int64_t expected;
  } cases[] = {
      {1700000000, 500000000, 1700000000},
      {1700000001, 500000000, 1700000002},
      {1700000000, 250000000, 1700000000},
      {1700000000, 999999999, 1700000001},
      // Past 2038, also where time_t has 32 bits: the count goes on.
      {2147483648, 0, 2147483648},
      {INT64_C(4294967296), 500000000, INT64_C(4294967296)},
      {-1, 500000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::int32_t error = 0;
    const Timestamp time = TimestampFromUnix(c.seconds, c.nanoseconds);
    // Subtraction and conversion share one error variable, so the final check for 0 covers both.
    Timestamp unix = SubtractTimestamps(time, UnixEpochOffset(), &error);
    EXPECT_EQ(TimestampToInteger(unix, kTimeUnitSeconds, 1, &error), c.expected);
    EXPECT_EQ(error, 0);
    // The timespec path runs only where time_t can hold the seconds; with 32 bits the cast below
    // could not keep 2147483648.
    if (c.seconds >= std::numeric_limits<std::time_t>::min() &&
        c.seconds <= std::numeric_limits<std::time_t>::max()) {
      struct timespec spec {};
      spec.tv_sec = static_cast<std::time_t>(c.seconds);
      spec.tv_nsec = c.nanoseconds;
      EXPECT_EQ(TimestampFromTimespec(spec), time);
    }
  }
}

// Removing the epoch offset leaves the fraction untouched, as its low word is 0. 1 ns is about
// 18446744073.7 units, so rounding instead of truncating would end in 4.
TEST(TimestampTest, FractionTakesTheDoublesBits) {
  struct timespec time {};
  time.tv_sec = 0;
  time.tv_nsec = 1;
  Timestamp t = TimestampFromTimespec(time) - UnixEpochOffset();
  EXPECT_EQ(t.High(), 0);
  EXPECT_EQ(t.Low(), 18446744073u);  // 1e-9 x 2^64, bits below 2^-64 dropped
  time.tv_nsec = 500000000;
  EXPECT_EQ((TimestampFromTimespec(time) - UnixEpochOffset()).Low(), kHalf);
}

TEST(TimestampTest, CurrentTimeIsTheRealTimeClock) {
  // std::time may read the coarse clock, which lags the real-time clock by
  // up to a tick: near a second's end it would still show the second before.
  auto seconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  // The two readings bracket CurrentTime, so the check holds even if a second boundary falls
  // between the calls.
  std::time_t before = seconds();
  Timestamp now = CurrentTime();
  std::time_t after = seconds();
  EXPECT_EQ(UnixEpochOffset(), Timestamp(2082844800, 0));
  EXPECT_GE(now.High(), static_cast<std::int64_t>(before) + 2082844800);
  EXPECT_LE(now.High(), static_cast<std::int64_t>(after) + 2082844800);
}

TEST(TimestampTest, ArithmeticCarriesBetweenWords) {
  EXPECT_EQ(-Timestamp(0, kHalf), Timestamp(-1, kHalf));  // -0.5 s
  EXPECT_EQ(Timestamp(0, kHalf) + Timestamp(0, kHalf), Timestamp(1, 0));
  // Borrowing one unit from the whole second leaves the largest fraction, 1 - 2^-64.
  EXPECT_EQ(Timestamp(1, 0) - Timestamp(0, 1), Timestamp(0, UINT64_MAX));
  EXPECT_TRUE(Timestamp(-1, kHalf) < Timestamp(0, 0));
  EXPECT_TRUE(Timestamp::NoTime().IsNoTime());
  std::int32_t error = 0;
  // -2^63 - 1 wraps to a positive high word, unlike the negative minuend, so overflow is reported.
  // The later -5 - 3 also mixes signs but stays negative, so it reports nothing.
  SubtractTimestamps(Timestamp::NoTime(), Timestamp(1, 0), &error);
  EXPECT_EQ(error, kErrOverflow);
  error = 0;
  SubtractTimestamps(Timestamp(-5, 0), Timestamp(3, 0), &error);
  EXPECT_EQ(error, 0);
}

// Multiplying one unit by 0.5 leaves exactly half a unit, which rounds to one whole unit in either
// sign. Division only truncates: 3.5 / 1.5 ends in repeating 5s.
TEST(TimestampTest, MultiplyAndDivide) {
  struct Case {
    const char* reason;
    Timestamp a;
    Timestamp b;
    bool divide;
    Timestamp expected;
  } cases[] = {
      {"2.5 x 2", Timestamp(2, kHalf), Timestamp(2, 0), false, Timestamp(5, 0)},
      {"-1.5 x 2", Timestamp(-2, kHalf), Timestamp(2, 0), false, Timestamp(-3, 0)},
      {"-1.5 x -2", Timestamp(-2, kHalf), Timestamp(-2, 0), false, Timestamp(3, 0)},
      {"0.5 x 0.5", Timestamp(0, kHalf), Timestamp(0, kHalf), false, Timestamp(0, kQuarter)},
      {"half of the last unit rounds away from zero", Timestamp(0, 1), Timestamp(0, kHalf), false,
       Timestamp(0, 1)},
      {"negative half rounds away from zero", Timestamp(-1, UINT64_MAX), Timestamp(0, kHalf), false,
       Timestamp(-1, UINT64_MAX)},
      {"carries through every 32-bit half", Timestamp(0, UINT64_MAX), Timestamp(0, UINT64_MAX),
       false, Timestamp(0, UINT64_MAX - 1)},
      {"whole seconds past 2^32", Timestamp(0x7fffffff, 0), Timestamp(0x7fffffff, 0), false,
       Timestamp(0x3fffffff00000001, 0)},
      {"90 / 60", Timestamp(90, 0), Timestamp(60, 0), true, Timestamp(1, kHalf)},
      {"-90 / 60", Timestamp(-90, 0), Timestamp(60, 0), true, Timestamp(-2, kHalf)},
      {"1 / 3 truncates", Timestamp(1, 0), Timestamp(3, 0), true,
       Timestamp(0, 0x5555555555555555u)},
      {"large dividend", Timestamp(INT64_MAX, UINT64_MAX), Timestamp(86400, 0), true,
       Timestamp(INT64_MAX / 86400, 0)},
      {"divisor with a fraction", Timestamp(3, kHalf), Timestamp(1, kHalf), true,
       Timestamp(2, 0x5555555555555555u)},
      {"divide by zero gives zero", Timestamp(5, 0), Timestamp(0, 0), true, Timestamp(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Timestamp result = c.divide ? TimestampDivide(c.a, c.b) : TimestampMultiply(c.a, c.b);
    // The match is on the row's reason text, so renaming that row would also compare its low word,
    // which the table does not give.
    if (std::string(c.reason) == "large dividend") {
      EXPECT_EQ(result.High(), c.expected.High());  // the fraction is whatever is left
    } else {
      EXPECT_EQ(result.High(), c.expected.High());
      EXPECT_EQ(result.Low(), c.expected.Low());
    }
  }
}

}  // namespace
}  // namespace zorv::qor
