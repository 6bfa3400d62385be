#include "zorv/qor/Timestamp.h"

#include <cmath>
#include <cstdint>
#include <ctime>

namespace zorv::qor {

namespace {

using U128 = unsigned __int128;

constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

U128 Bits(const Timestamp& t) {
  return (static_cast<U128>(static_cast<std::uint64_t>(t.High())) << 64) | t.Low();
}

Timestamp FromBits(U128 bits) {
  return Timestamp(static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 64)),
                   static_cast<std::uint64_t>(bits));
}

U128 Magnitude(const Timestamp& t) {
  U128 bits = Bits(t);
  return t.IsNegative() ? ~bits + 1 : bits;
}

Timestamp WithSign(U128 magnitude, bool negative) {
  return FromBits(negative ? ~magnitude + 1 : magnitude);
}

std::uint64_t Lo(U128 v) { return static_cast<std::uint64_t>(v); }
std::uint64_t Hi(U128 v) { return static_cast<std::uint64_t>(v >> 64); }

constexpr Timestamp kUnixEpochOffset(2082844800, 0);

}  // namespace

Timestamp Timestamp::operator+(const Timestamp& other) const {
  return FromBits(Bits(*this) + Bits(other));
}

Timestamp Timestamp::operator-(const Timestamp& other) const {
  return FromBits(Bits(*this) - Bits(other));
}

Timestamp Timestamp::operator-() const { return FromBits(~Bits(*this) + 1); }

void ReportTimeError(std::int32_t* error, std::int32_t code) {
  if (error != nullptr && *error >= 0) *error = code;
}

const Timestamp& UnixEpochOffset() { return kUnixEpochOffset; }

Timestamp TimestampFromTimespec(const struct timespec& time) {
  std::int64_t seconds = time.tv_sec;
  std::int64_t nanoseconds = time.tv_nsec;
  seconds += nanoseconds / 1000000000;
  nanoseconds %= 1000000000;
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  }
  // The fraction as the double gives it, in 2^-64 units; scaling by 2^64 is
  // exact and the conversion drops the bits below the last unit.
  double fraction = static_cast<double>(nanoseconds) / 1e9;
  std::uint64_t low = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  return Timestamp(seconds, 0) + Timestamp(0, low) + kUnixEpochOffset;
}

Timestamp CurrentTime() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return TimestampFromTimespec(now);
}

Timestamp SubtractTimestamps(const Timestamp& a, const Timestamp& b, std::int32_t* error) {
  Timestamp result = a - b;
  // Signed overflow: operands of different signs and a result whose sign
  // differs from the minuend's.
  if (a.IsNegative() != b.IsNegative() && result.IsNegative() != a.IsNegative()) {
    ReportTimeError(error, kErrOverflow);
  }
  return result;
}

Timestamp TimestampMultiply(const Timestamp& a, const Timestamp& b) {
  bool negative = a.IsNegative() != b.IsNegative();
  U128 x = Magnitude(a);
  U128 y = Magnitude(b);
  std::uint64_t x0 = Lo(x), x1 = Hi(x), y0 = Lo(y), y1 = Hi(y);
  // 256-bit product in four 64-bit limbs p3:p2:p1:p0.
  U128 t = static_cast<U128>(x0) * y0;
  std::uint64_t p0 = Lo(t);
  U128 u = static_cast<U128>(x0) * y1 + Hi(t);
  U128 v = static_cast<U128>(x1) * y0 + Lo(u);
  std::uint64_t p1 = Lo(v);
  U128 w = static_cast<U128>(x1) * y1 + Hi(u) + Hi(v);
  std::uint64_t p2 = Lo(w);
  U128 magnitude = (static_cast<U128>(p2) << 64) | p1;
  if ((p0 & kHalf) != 0) magnitude += 1;
  return WithSign(magnitude, negative);
}

Timestamp TimestampDivide(const Timestamp& a, const Timestamp& b) {
  U128 divisor = Magnitude(b);
  if (divisor == 0) return Timestamp();
  bool negative = a.IsNegative() != b.IsNegative();
  U128 dividend = Magnitude(a);
  // Long division of the 192-bit dividend (magnitude << 64) by the divisor,
  // one bit at a time from the top.
  U128 remainder = 0;
  U128 quotient = 0;
  for (int bit = 191; bit >= 0; --bit) {
    bool carry = (remainder >> 127) != 0;
    remainder <<= 1;
    if (bit >= 64) remainder |= (dividend >> (bit - 64)) & 1;
    quotient <<= 1;
    if (carry || remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1;
    }
  }
  return WithSign(quotient, negative);
}

std::int64_t TimestampToInteger(const Timestamp& value, std::int32_t unit, std::int32_t mode,
                                std::int32_t* error) {
  Timestamp v = value;
  std::int64_t factor = 0;
  std::int64_t divisor = 0;
  switch (unit) {
    case kTimeUnitAttoseconds:
      factor = 1000000000000000000;
      break;
    case kTimeUnitFemtoseconds:
      factor = 1000000000000000;
      break;
    case kTimeUnitPicoseconds:
      factor = 1000000000000;
      break;
    case kTimeUnitNanoseconds:
      factor = 1000000000;
      break;
    case kTimeUnitTicks100ns:
      factor = 10000000;
      break;
    case kTimeUnitMicroseconds:
      factor = 1000000;
      break;
    case kTimeUnitMilliseconds:
      factor = 1000;
      break;
    case kTimeUnitSeconds:
      break;
    case kTimeUnitMinutes:
      divisor = 60;
      break;
    case kTimeUnitHours:
      divisor = 3600;
      break;
    case kTimeUnitDays:
      divisor = 86400;
      break;
    default:
      ReportTimeError(error, kErrArgument);
      break;
  }
  if (factor != 0) {
    Timestamp product = TimestampMultiply(v, Timestamp(factor, 0));
    if (product.IsNegative() != v.IsNegative()) ReportTimeError(error, kErrOverflow);
    v = product;
  } else if (divisor != 0) {
    v = TimestampDivide(v, Timestamp(divisor, 0));
  }

  // Integer part truncated toward zero and the magnitude of the remainder.
  bool negative = v.IsNegative();
  std::uint64_t t = static_cast<std::uint64_t>(v.High());
  std::uint64_t r = v.Low();
  if (negative && r != 0) {
    t += 1;
    r = 0 - r;
  }
  bool positive = !negative && !v.IsZero();

  // Rounding moves t by one step; unsigned arithmetic so that a wrap is
  // defined and can be detected.
  int step = 0;
  switch (mode) {
    case kRoundToNearest:
      if (r > kHalf || (r == kHalf && (t & 1) != 0)) step = negative ? -1 : 1;
      break;
    case kRoundTowardZero:
      break;
    case kRoundUp:
      if (positive && r != 0) step = 1;
      break;
    case kRoundDown:
      if (negative && r != 0) step = -1;
      break;
    default:
      ReportTimeError(error, kErrArgument);
      break;
  }
  std::int64_t before = static_cast<std::int64_t>(t);
  if (step > 0) t += 1;
  if (step < 0) t -= 1;
  std::int64_t after = static_cast<std::int64_t>(t);
  if ((step > 0 && before >= 0 && after < 0) || (step < 0 && before < 0 && after >= 0)) {
    ReportTimeError(error, kErrOverflow);
  }
  return after;
}

}  // namespace zorv::qor
