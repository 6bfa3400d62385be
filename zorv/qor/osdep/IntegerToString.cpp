/*
 * Turns an integer into text by repeated remainder and division. The overloads hand the value over
 * as unsigned 32-bit together with a buffer size. Digits come out last one first, so the buffer is
 * filled backwards and its used tail is copied in one go.
 */
#include "zorv/qor/osdep/IntegerToString.h"

#include "zorv/qor/Exception.h"

namespace zorv::qor::osdep {

namespace {

const wchar_t kDigits[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

wchar_t DigitOf(std::uint32_t digit, std::uint32_t base) {
  if (base < 2 || base > 36 || digit >= base) ZORV_THROW(exception::UnableToConvert());
  return kDigits[digit];
}

// Digits of value from least to most significant, filled from the end of a
// buffer of maxDigits + 1 zeroed elements.
template <std::uint32_t maxDigits>
WideString Digits(std::uint32_t value, std::uint32_t base, bool minus) {
  // Must come before value % base, where a zero divisor is undefined. DigitOf refuses the other
  // bad bases, even for value 0, since the loop body runs at least once.
  if (base == 0) ZORV_THROW(exception::UnableToConvert());
  wchar_t buffer[maxDigits + 1] = {};
  std::uint32_t first = maxDigits;
  do {
    if (first == 0) ZORV_THROW(exception::UnableToConvert());
    buffer[--first] = DigitOf(value % base, base);
    value /= base;
  } while (value != 0);
  WideString result;
  if (minus) result.Append(1, L'-');
  result.Append(buffer + first, maxDigits - first);
  return result;
}

}  // namespace

// Base 2 needs the most digits, one per bit, hence 16 here.
WideString IntegerToString(std::uint16_t value, std::uint32_t base) {
  return Digits<16>(value, base, false);
}

WideString IntegerToString(std::uint32_t value, std::uint32_t base) {
  return Digits<32>(value, base, false);
}

WideString IntegerToString(std::int32_t value, std::uint32_t base) {
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  // Unsigned subtraction gives the magnitude without signed overflow: for -1, bits is 4294967295
  // and 0u - bits is 1.
  if (base == 10 && value < 0) return Digits<32>(0u - bits, base, true);
  return Digits<32>(bits, base, false);
}

}  // namespace zorv::qor::osdep
