// Digit text to integer in a base from 2 to 36, classifying characters with
// the fixed "C" locale (never the process locale). Pure functions, safe from
// any thread. Every failure raises exception::UnableToConvert ("Unable to
// convert.") and returns nothing.
//
// Unsigned result types (uint8_t, uint16_t, uint32_t) parse strictly: no
// leading or trailing text of any kind, not even spaces; an empty text or a
// text holding only a sign fails. Signed int32_t parses leniently: leading
// spaces are skipped, parsing stops at the first character that is not a
// digit of the base (trailing text is ignored), and a text without digits
// gives 0 (but "-" and "-0" fail in base 10).
//
// Both modes: one '-' or '+' may lead; in base 16 a "0x"/"0X" is skipped when
// more than two characters remain. A value above the accumulation type's
// maximum fails. Unsigned types in base 10 negate a '-' value in two's
// complement ("-1" is 65535 for uint16_t); other bases ignore the '-'. The
// signed type in base 10 fails outside -2147483648..2147483647; in other bases
// the 32 accumulated bits are returned as they are ("FFFFFFFF" base 16 is -1)
// and the '-' is ignored.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

template <typename T>
T StringToInteger(const NarrowString& text, std::uint32_t base);
template <typename T>
T StringToInteger(const WideString& text, std::uint32_t base);

extern template std::uint8_t StringToInteger<std::uint8_t>(const NarrowString&, std::uint32_t);
extern template std::uint16_t StringToInteger<std::uint16_t>(const NarrowString&, std::uint32_t);
extern template std::uint32_t StringToInteger<std::uint32_t>(const NarrowString&, std::uint32_t);
extern template std::int32_t StringToInteger<std::int32_t>(const NarrowString&, std::uint32_t);
extern template std::uint8_t StringToInteger<std::uint8_t>(const WideString&, std::uint32_t);
extern template std::uint16_t StringToInteger<std::uint16_t>(const WideString&, std::uint32_t);
extern template std::uint32_t StringToInteger<std::uint32_t>(const WideString&, std::uint32_t);
extern template std::int32_t StringToInteger<std::int32_t>(const WideString&, std::uint32_t);

}  // namespace zorv::qor::osdep
