#include "zorv/qor/Timestamp.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <ctime>

namespace zorv::qor {

namespace {

// Unsigned 128-bit integer from two 64-bit words: the compilers of 32-bit
// targets have no __int128, and one implementation serves every width.
struct U128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  constexpr U128() = default;
  constexpr U128(std::uint64_t low) : lo(low) {}  // NOLINT: widening, as for integers
  constexpr U128(std::uint64_t high, std::uint64_t low) : hi(high), lo(low) {}
};

constexpr U128 operator+(U128 a, U128 b) {
  std::uint64_t lo = a.lo + b.lo;
  return U128(a.hi + b.hi + (lo < a.lo ? 1 : 0), lo);
}
constexpr U128 operator~(U128 a) { return U128(~a.hi, ~a.lo); }
constexpr U128 operator-(U128 a, U128 b) { return a + ~b + 1; }
constexpr bool operator==(U128 a, U128 b) { return a.hi == b.hi && a.lo == b.lo; }
constexpr bool operator>=(U128 a, U128 b) { return a.hi > b.hi || (a.hi == b.hi && a.lo >= b.lo); }
// Shifts by 0..127 bits.
constexpr U128 operator<<(U128 a, int n) {
  if (n == 0) return a;
  if (n >= 64) return U128(a.lo << (n - 64), 0);
  return U128((a.hi << n) | (a.lo >> (64 - n)), a.lo << n);
}
constexpr U128 operator>>(U128 a, int n) {
  if (n == 0) return a;
  if (n >= 64) return U128(0, a.hi >> (n - 64));
  return U128(a.hi >> n, (a.lo >> n) | (a.hi << (64 - n)));
}

// The full product of two 64-bit words, from 32-bit halves.
constexpr U128 Multiply64(std::uint64_t x, std::uint64_t y) {
  constexpr std::uint64_t kMask = 0xffffffffu;
  std::uint64_t x0 = x & kMask, x1 = x >> 32, y0 = y & kMask, y1 = y >> 32;
  std::uint64_t p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
  std::uint64_t middle = (p00 >> 32) + (p01 & kMask) + (p10 & kMask);
  return U128(p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & kMask));
}

constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

U128 Bits(const Timestamp& t) { return U128(static_cast<std::uint64_t>(t.High()), t.Low()); }

Timestamp FromBits(U128 bits) { return Timestamp(static_cast<std::int64_t>(bits.hi), bits.lo); }

U128 Magnitude(const Timestamp& t) {
  U128 bits = Bits(t);
  return t.IsNegative() ? ~bits + 1 : bits;
}

Timestamp WithSign(U128 magnitude, bool negative) {
  return FromBits(negative ? ~magnitude + 1 : magnitude);
}

std::uint64_t Lo(U128 v) { return v.lo; }
std::uint64_t Hi(U128 v) { return v.hi; }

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
  return TimestampFromUnix(time.tv_sec, time.tv_nsec);
}

Timestamp TimestampFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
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
#ifdef SYS_clock_gettime64
  // A 32-bit time_t ends in 2038 (clock_gettime then fails with EOVERFLOW):
  // 32-bit targets read the clock with 64-bit seconds when the kernel has the
  // call (Linux 5.1 on).
  if constexpr (sizeof(std::time_t) < sizeof(std::int64_t)) {
    struct {
      std::int64_t seconds;
      std::int64_t nanoseconds;
    } now64{};
    if (syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now64) == 0) {
      return TimestampFromUnix(now64.seconds, now64.nanoseconds);
    }
  }
#endif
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
  U128 t = Multiply64(x0, y0);
  std::uint64_t p0 = Lo(t);
  U128 u = Multiply64(x0, y1) + Hi(t);
  U128 v = Multiply64(x1, y0) + Lo(u);
  std::uint64_t p1 = Lo(v);
  U128 w = Multiply64(x1, y1) + Hi(u) + Hi(v);
  std::uint64_t p2 = Lo(w);
  U128 magnitude(p2, p1);
  if ((p0 & kHalf) != 0) magnitude = magnitude + 1;
  return WithSign(magnitude, negative);
}

Timestamp TimestampDivide(const Timestamp& a, const Timestamp& b) {
  U128 divisor = Magnitude(b);
  if (divisor == U128()) return Timestamp();
  bool negative = a.IsNegative() != b.IsNegative();
  U128 dividend = Magnitude(a);
  // Long division of the 192-bit dividend (magnitude << 64) by the divisor,
  // one bit at a time from the top.
  U128 remainder;
  U128 quotient;
  for (int bit = 191; bit >= 0; --bit) {
    bool carry = (remainder.hi >> 63) != 0;
    remainder = remainder << 1;
    if (bit >= 64) remainder.lo |= (dividend >> (bit - 64)).lo & 1;
    quotient = quotient << 1;
    if (carry || remainder >= divisor) {
      remainder = remainder - divisor;
      quotient.lo |= 1;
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
