// StringToInteger for every result type and base, narrow and wide, against
// a reference written from the documented rules: the same value, or both
// fail. The first byte picks the type, the base and how bytes from 0x80 up
// become wide characters (as they are, or as full-width forms U+FF00 + b).
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/StringToInteger.h"

using namespace zorv::qor;

namespace {

bool IsSpace(std::uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digit value of an ASCII letter or digit, or 99.
std::uint32_t Digit(std::uint32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than the highest base that reaches Reference (36), so the digit loop stops at such a
  // character in every base.
  return 99;
}

// Unsigned types are strict: no leading white space, at least one digit, nothing after the digits.
// Signed types skip leading space and ignore whatever follows the digits, so "12ab" in base 10
// gives 12 and empty text gives 0.
template <typename T>
std::optional<T> Reference(const std::vector<std::uint32_t>& text, std::uint32_t base) {
  using Accumulator = std::make_unsigned_t<T>;
  // For a signed T this is the unsigned maximum, so base 16 "FFFFFFFF" gets through the loop and
  // comes out as -1.
  constexpr std::uint64_t kMax = std::numeric_limits<Accumulator>::max();
  constexpr bool kStrict = std::is_unsigned_v<T>;
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (!kStrict) {
    while (i < n && IsSpace(text[i])) ++i;
  }
  bool minus = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) minus = text[i++] == '-';
  // Skipped only when something follows the prefix. A bare "0x" reads as the digit 0 with "x" left
  // over: an error if unsigned, 0 if signed.
  if (base == 16 && n - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
    i += 2;
  if (kStrict && i == n) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < n && Digit(text[i]) < base; ++i) {
    value = value * base + Digit(text[i]);
    // Checked after every digit, so value is at most 32 bits wide before the next multiplication
    // and the 64-bit sum cannot overflow.
    if (value > kMax) return std::nullopt;
  }
  if constexpr (kStrict) {
    if (i < n) return std::nullopt;
    // A minus wraps within the width of T: "-1" as uint8_t gives 255. In other bases the sign is
    // accepted but has no effect.
    if (base == 10 && minus) value = (0 - value) & kMax;
    return static_cast<T>(value);
  } else {
    if (base != 10) return static_cast<T>(static_cast<std::uint32_t>(value));
    if (minus) {
      // "-0" fails, while 2147483648 is allowed because its negative still fits; negating in 64
      // bits avoids overflow.
      if (value == 0 || value > 2147483648u) return std::nullopt;
      return static_cast<T>(-static_cast<std::int64_t>(value));
    }
    if (value > 2147483647u) return std::nullopt;
    return static_cast<T>(value);
  }
}

template <typename T, typename S>
std::optional<T> Actual(const S& text, std::uint32_t base) {
  try {
    return osdep::StringToInteger<T>(text, base);
  } catch (const exception::UnableToConvert&) {
    // Only this exception counts as a refusal; any other one escapes and ends the run.
    return std::nullopt;
  }
}

template <typename T>
void Check(const std::uint8_t* data, std::size_t size, std::uint32_t base, bool fullWidth) {
  std::vector<std::uint32_t> codes;
  NarrowString narrow;
  WideString wide;
  for (std::size_t i = 0; i < size; ++i) {
    codes.push_back(data[i]);
    narrow += static_cast<char>(data[i]);
    wide += static_cast<wchar_t>(data[i] >= 0x80 && fullWidth ? 0xFF00 + data[i] : data[i]);
  }
  const std::optional<T> expected =
      base >= 2 && base <= 36 ? Reference<T>(codes, base) : std::nullopt;
  if (Actual<T>(narrow, base) != expected) std::abort();
  // Taken from the wide string itself, since full-width forms differ from the narrow codes and are
  // no digits to the reference.
  std::vector<std::uint32_t> wideCodes;
  for (std::uint32_t i = 0; i < wide.Length(); ++i)
    wideCodes.push_back(static_cast<std::uint32_t>(wide[i]));
  const std::optional<T> expectedWide =
      base >= 2 && base <= 36 ? Reference<T>(wideCodes, base) : std::nullopt;
  if (Actual<T>(wide, base) != expectedWide) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64) return 0;
  const std::uint32_t base = (data[0] >> 2) % 40;  // 36 to 39 are out of range
  // These bits also feed the base, so full-width forms occur only with bases 8 to 23 (48 to 63,
  // modulo 40).
  const bool fullWidth = (data[0] & 0x80) != 0 && (data[0] & 0x40) != 0;
  switch (data[0] & 3) {
    case 0:
      Check<std::uint8_t>(data + 1, size - 1, base, fullWidth);
      break;
    case 1:
      Check<std::uint16_t>(data + 1, size - 1, base, fullWidth);
      break;
    case 2:
      Check<std::uint32_t>(data + 1, size - 1, base, fullWidth);
      break;
    default:
      Check<std::int32_t>(data + 1, size - 1, base, fullWidth);
      break;
  }
  return 0;
}
