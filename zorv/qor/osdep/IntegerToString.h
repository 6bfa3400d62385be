// Integer to digit text in a base from 2 to 36: upper-case letters, no
// leading zeros, no prefix; the value 0 gives "0". Pure functions, safe from
// any thread.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

// The digits of value in base. Raises exception::UnableToConvert when base is
// outside 2 to 36.
WideString IntegerToString(std::uint16_t value, std::uint32_t base);
WideString IntegerToString(std::uint32_t value, std::uint32_t base);
// Base 10 and a negative value: "-" and the digits of the magnitude (that of
// -2147483648 is 2147483648); any other base: the digits of the value read as
// unsigned 32-bit (-1 in base 16 is "FFFFFFFF").
WideString IntegerToString(std::int32_t value, std::uint32_t base);

}  // namespace zorv::qor::osdep
