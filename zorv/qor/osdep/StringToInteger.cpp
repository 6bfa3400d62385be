/*
 * Turns narrow or wide text into integers through one shared template, Parse. It gathers the
 * digits in the unsigned twin of the result type, where overflow can be tested before it happens,
 * and applies the sign only at the end. Signedness of the result type picks the strict or the
 * lenient rules at compile time.
 */
#include "zorv/qor/osdep/StringToInteger.h"

#include <limits>
#include <type_traits>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/ClassicLocale.h"

namespace zorv::qor::osdep {

namespace {

template <typename T, typename Char>
T Parse(const Char* text, std::uint32_t n, std::uint32_t base) {
  using Accumulator = std::make_unsigned_t<T>;
  constexpr bool kStrict = std::is_unsigned_v<T>;
  constexpr Accumulator kMax = std::numeric_limits<Accumulator>::max();
  if (base < 2 || base > 36) ZORV_THROW(exception::UnableToConvert());
  ClassicCharacters classes;

  std::uint32_t i = 0;
  if (!kStrict) {
    while (i < n && classes.IsSpace(text[i])) ++i;
  }
  bool minus = false;
  if (i < n && text[i] == Char('-')) {
    minus = true;
    ++i;
  } else if (i < n && text[i] == Char('+')) {
    ++i;
  }
  // i never passes n, so n - i cannot wrap. A bare "0x" is left in place: its 0 is read and the x
  // then stops the parse.
  if (base == 16 && n - i > 2 && text[i] == Char('0') &&
      (text[i + 1] == Char('x') || text[i + 1] == Char('X'))) {
    i += 2;
  }

  Accumulator result = 0;
  if (i == n) {
    if (kStrict) ZORV_THROW(exception::UnableToConvert());
  } else {
    for (; i < n && classes.IsAlnum(text[i]); ++i) {
      Char c = text[i];
      // Letters follow on from 9: 'A' is 65, so 65 - 55 gives 10, and 'Z' gives 35.
      std::uint32_t digit = classes.IsDigit(c)
                                ? static_cast<std::uint32_t>(c - Char('0'))
                                : static_cast<std::uint32_t>(classes.ToUpper(c)) - 55u;
      if (digit >= base) break;
      // Both checks run before the step they guard, as unsigned arithmetic would wrap silently.
      // For uint8_t, "256" reaches 250, which leaves room for 5, so the digit 6 throws.
      if (result > kMax / base) ZORV_THROW(exception::UnableToConvert());
      result = static_cast<Accumulator>(result * base);
      if (digit > static_cast<std::uint32_t>(kMax - result))
        ZORV_THROW(exception::UnableToConvert());
      result = static_cast<Accumulator>(result + digit);
    }
    if (i < n && kStrict) ZORV_THROW(exception::UnableToConvert());
  }

  if constexpr (kStrict) {
    if (base == 10 && minus) result = static_cast<Accumulator>(0u - result);
    return result;
  } else {
    if (base != 10) return static_cast<T>(result);
    Accumulator value = minus ? static_cast<Accumulator>(0u - result) : result;
    bool signBit = (value >> (std::numeric_limits<Accumulator>::digits - 1)) != 0;
    // The top bit must agree with the sign. 2147483648 sets it without a '-' and throws; "-0" has
    // a '-' but leaves it clear, so it throws too.
    if (signBit != minus) ZORV_THROW(exception::UnableToConvert());
    return static_cast<T>(value);
  }
}

}  // namespace

template <typename T>
T StringToInteger(const NarrowString& text, std::uint32_t base) {
  return Parse<T>(text.CStr(), text.Length(), base);
}

template <typename T>
T StringToInteger(const WideString& text, std::uint32_t base) {
  return Parse<T>(text.CStr(), text.Length(), base);
}

template std::uint8_t StringToInteger<std::uint8_t>(const NarrowString&, std::uint32_t);
template std::uint16_t StringToInteger<std::uint16_t>(const NarrowString&, std::uint32_t);
template std::uint32_t StringToInteger<std::uint32_t>(const NarrowString&, std::uint32_t);
template std::int32_t StringToInteger<std::int32_t>(const NarrowString&, std::uint32_t);
template std::uint8_t StringToInteger<std::uint8_t>(const WideString&, std::uint32_t);
template std::uint16_t StringToInteger<std::uint16_t>(const WideString&, std::uint32_t);
template std::uint32_t StringToInteger<std::uint32_t>(const WideString&, std::uint32_t);
template std::int32_t StringToInteger<std::int32_t>(const WideString&, std::uint32_t);

}  // namespace zorv::qor::osdep
