// Overflow-guarded unsigned 32-bit size arithmetic: every operation returns
// the exact result or raises exception::OutOfRange (thrown with this unit's
// source location); nothing ever wraps. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv::qor {

namespace detail {
// Raises exception::OutOfRange with the location of SafeInteger.cpp.
[[noreturn]] void ThrowSafeIntegerOutOfRange();
}  // namespace detail

// a + b. Raises OutOfRange when the sum exceeds 0xFFFFFFFF.
inline std::uint32_t SafeAdd(std::uint32_t a, std::uint32_t b) {
  std::uint32_t sum = a + b;
  if (sum < a) detail::ThrowSafeIntegerOutOfRange();
  return sum;
}

// a * size (typically an element count times an element size). Raises
// OutOfRange when the product exceeds 0xFFFFFFFF.
inline std::uint32_t SafeMultiply(std::uint32_t a, std::size_t size) {
  if (size > 0xFFFFFFFFu && a != 0) detail::ThrowSafeIntegerOutOfRange();
  std::uint64_t product = static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(size);
  if (product > 0xFFFFFFFFu) detail::ThrowSafeIntegerOutOfRange();
  return static_cast<std::uint32_t>(product);
}

// a - b. Raises OutOfRange when b > a.
inline std::uint32_t SafeSubtract(std::uint32_t a, std::uint32_t b) {
  if (b > a) detail::ThrowSafeIntegerOutOfRange();
  return a - b;
}

// v as unsigned. Raises OutOfRange when v < 0.
inline std::uint32_t SafeToUnsigned(std::int32_t v) {
  if (v < 0) detail::ThrowSafeIntegerOutOfRange();
  return static_cast<std::uint32_t>(v);
}

// Value wrapper for chained size expressions:
//   SafeInteger(n).Add(1).Multiply(sizeof(T)).Value()
// Each step raises OutOfRange exactly as the free functions above.
class SafeInteger {
 public:
  constexpr explicit SafeInteger(std::uint32_t value) : value_(value) {}
  static SafeInteger FromSigned(std::int32_t v) { return SafeInteger(SafeToUnsigned(v)); }

  SafeInteger Add(std::uint32_t b) const { return SafeInteger(SafeAdd(value_, b)); }
  SafeInteger Multiply(std::size_t size) const { return SafeInteger(SafeMultiply(value_, size)); }
  SafeInteger Subtract(std::uint32_t b) const { return SafeInteger(SafeSubtract(value_, b)); }

  SafeInteger operator+(std::uint32_t b) const { return Add(b); }
  SafeInteger operator*(std::size_t size) const { return Multiply(size); }
  SafeInteger operator-(std::uint32_t b) const { return Subtract(b); }

  constexpr std::uint32_t Value() const { return value_; }
  constexpr operator std::uint32_t() const { return value_; }

 private:
  std::uint32_t value_;
};

}  // namespace zorv::qor
