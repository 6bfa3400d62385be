// Range-checked conversion between integer types: NumericCast<To>(v) returns
// v unchanged in type To, or raises exception::OutOfRange (with this unit's
// source location) when v is not representable in To. Never truncates or
// wraps. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace zorv::qor {

namespace detail {
// Raises exception::OutOfRange with the location of NumericCast.cpp.
[[noreturn]] void ThrowNumericCastOutOfRange();

template <typename To, typename From>
constexpr bool InRange(From v) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>, "integers only");
  if constexpr (std::is_signed_v<From> == std::is_signed_v<To>) {
    return v >= std::numeric_limits<To>::min() && v <= std::numeric_limits<To>::max();
  } else if constexpr (std::is_signed_v<From>) {
    // signed -> unsigned
    return v >= 0 && static_cast<std::make_unsigned_t<From>>(v) <= std::numeric_limits<To>::max();
  } else {
    // unsigned -> signed
    return v <= static_cast<std::make_unsigned_t<To>>(std::numeric_limits<To>::max());
  }
}
}  // namespace detail

// Returns v as To. Raises OutOfRange when v lies outside To's range, e.g.
// NumericCast<std::uint32_t>(std::uint64_t{1} << 32) or
// NumericCast<int>(std::int64_t{1} << 31).
template <typename To, typename From>
To NumericCast(From v) {
  if (!detail::InRange<To>(v)) detail::ThrowNumericCastOutOfRange();
  return static_cast<To>(v);
}

}  // namespace zorv::qor
