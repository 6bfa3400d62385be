// Timestamp: signed 128-bit fixed-point seconds since 1904-01-01 00:00:00 UTC,
// held as a signed whole-second high word and an unsigned fraction low word in
// units of 2^-64 s (the value is the two's-complement integer high:low / 2^64,
// so -0.5 s is high -1, low 2^63). Arithmetic is 128-bit integer arithmetic
// with carries between the words; + and - wrap. Values are plain data, safe to
// share between threads; CurrentTime reads the real-time clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace zorv::qor {

class Timestamp {
 public:
  // Zero: the epoch 1904-01-01 00:00:00 UTC.
  constexpr Timestamp() = default;
  constexpr Timestamp(std::int64_t high, std::uint64_t low) : high_(high), low_(low) {}
  // Whole seconds, no fraction.
  static constexpr Timestamp FromSeconds(std::int64_t seconds) { return Timestamp(seconds, 0); }
  // The no-time value: high -2^63, low 0.
  static constexpr Timestamp NoTime() { return Timestamp(INT64_MIN, 0); }

  constexpr std::int64_t High() const { return high_; }
  constexpr std::uint64_t Low() const { return low_; }
  constexpr bool IsNoTime() const { return high_ == INT64_MIN && low_ == 0; }
  constexpr bool IsNegative() const { return high_ < 0; }
  constexpr bool IsZero() const { return high_ == 0 && low_ == 0; }

  // 128-bit two's-complement arithmetic, wrapping.
  Timestamp operator+(const Timestamp& other) const;
  Timestamp operator-(const Timestamp& other) const;
  Timestamp operator-() const;
  Timestamp& operator+=(const Timestamp& other) { return *this = *this + other; }
  Timestamp& operator-=(const Timestamp& other) { return *this = *this - other; }

  constexpr bool operator==(const Timestamp& o) const { return high_ == o.high_ && low_ == o.low_; }
  constexpr bool operator!=(const Timestamp& o) const { return !(*this == o); }
  constexpr bool operator<(const Timestamp& o) const {
    return high_ < o.high_ || (high_ == o.high_ && low_ < o.low_);
  }
  constexpr bool operator>(const Timestamp& o) const { return o < *this; }
  constexpr bool operator<=(const Timestamp& o) const { return !(o < *this); }
  constexpr bool operator>=(const Timestamp& o) const { return !(*this < o); }

 private:
  std::int64_t high_ = 0;
  std::uint64_t low_ = 0;
};

// Error codes stored into the error variable of the conversions below. An
// error variable keeps the first error: a code is stored only while the
// variable is not negative.
inline constexpr std::int32_t kErrArgument = -50003;
inline constexpr std::int32_t kErrOverflow = -50175;

// Unit codes accepted by TimestampToInteger.
enum TimeUnit : std::int32_t {
  kTimeUnitAttoseconds = 919263159,
  kTimeUnitFemtoseconds = 919263162,
  kTimeUnitPicoseconds = 919263165,
  kTimeUnitNanoseconds = 919263168,
  kTimeUnitTicks100ns = 919263170,
  kTimeUnitMicroseconds = 919263171,
  kTimeUnitMilliseconds = 919263174,
  kTimeUnitSeconds = 919263177,
  kTimeUnitMinutes = 919263179,
  kTimeUnitHours = 919263181,
  kTimeUnitDays = 919263183,
};

// Rounding modes of TimestampToInteger.
enum RoundingMode : std::int32_t {
  kRoundToNearest = 1,  // a half goes to the even neighbour
  kRoundTowardZero = 2,
  kRoundUp = 3,    // toward plus infinity
  kRoundDown = 4,  // toward minus infinity
};

// Stores code into *error when error is not null and *error is not negative.
void ReportTimeError(std::int32_t* error, std::int32_t code);

// The process-wide offset from 1904-01-01 to 1970-01-01: 2082844800 s.
const Timestamp& UnixEpochOffset();

// The real-time clock (CLOCK_REALTIME) as a Timestamp.
Timestamp CurrentTime();

// A POSIX time (seconds and nanoseconds since 1970-01-01 UTC) as a Timestamp,
// the same way CurrentTime converts the clock.
Timestamp TimestampFromTimespec(const struct timespec& time);
// The same from 64-bit seconds, which a 32-bit time_t cannot hold past
// 2038-01-19 03:14:07 UTC.
Timestamp TimestampFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

// a - b; stores kErrOverflow into *error (first error kept, null allowed)
// when the 128-bit signed subtraction overflows. The result wraps.
Timestamp SubtractTimestamps(const Timestamp& a, const Timestamp& b, std::int32_t* error);

// Product of two Timestamp-format numbers: exact product of the magnitudes,
// bits 64..191 kept, a half of the lowest unit rounded away from zero, sign
// restored. Higher bits are lost (the caller detects overflow by the sign).
Timestamp TimestampMultiply(const Timestamp& a, const Timestamp& b);
// Quotient of the magnitudes truncated to whole 2^-64 units, sign restored.
// A zero divisor gives zero.
Timestamp TimestampDivide(const Timestamp& a, const Timestamp& b);

// value as a signed 64-bit count of unit (a TimeUnit code), rounded by mode
// (a RoundingMode). An unknown unit counts seconds and reports kErrArgument;
// an unknown mode truncates toward zero and reports kErrArgument; a unit
// multiplication or a rounding step that changes the sign reports
// kErrOverflow. error may be null (errors dropped); otherwise the first error
// is kept (see ReportTimeError).
std::int64_t TimestampToInteger(const Timestamp& value, std::int32_t unit, std::int32_t mode,
                                std::int32_t* error);

}  // namespace zorv::qor
