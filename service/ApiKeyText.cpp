/*
 * Joins the three parts of an API key into one text and splits such a text again. Parsing first
 * marks the fields as ranges in the caller's bytes, then converts the number, and copies the
 * strings out only when everything has succeeded.
 */
#include "service/ApiKeyText.h"

#include <cstdio>

#include "service/RuntimeBuffer.h"
#include "zorv/qor/SafeInteger.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::NarrowString;

// A range inside the caller's text, not a copy; it is valid only as long as that text is.
struct Field {
  const char* begin;
  std::uint32_t length;
};

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Lenient signed decimal: the accumulated magnitude must fit 32 unsigned
// bits, and the sign of the result must agree with the sign written.
bool ParseLenientInt32(const char* text, std::uint32_t length, std::int32_t& value) {
  std::uint32_t i = 0;
  while (i < length && IsCSpace(text[i])) ++i;
  bool minus = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) {
    minus = text[i] == '-';
    ++i;
  }
  std::uint32_t magnitude = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::uint32_t digit = static_cast<std::uint32_t>(text[i] - '0');
    // Tests before multiplying, so the sum cannot wrap: after 429496729 the digit 5 is taken
    // (4294967295), but 6 is refused.
    if (magnitude > (0xFFFFFFFFu - digit) / 10u) return false;
    magnitude = magnitude * 10u + digit;
  }
  // Negating as unsigned is defined for every magnitude; 2147483648 maps to itself, which is the
  // bit pattern of the smallest int32.
  const std::uint32_t bits = minus ? 0u - magnitude : magnitude;
  const bool negative = (bits & 0x80000000u) != 0;
  // Refuses 2147483648 without a minus, whose top bit is set, and also -0 and a lone minus, whose
  // top bit is clear.
  if (negative != minus) return false;
  value = static_cast<std::int32_t>(bits);
  return true;
}

}  // namespace

void AppendApiKeyText(const NarrowString& first, const NarrowString& second, std::int32_t number,
                      NarrowString& text) {
  // The longest number, -2147483648, takes 11 characters and the terminator.
  char digits[16];
  const int digitCount = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(number));
  // Room for the whole text first: a block that grew part way would be
  // freed with part of the key still in it.
  std::uint32_t total = zorv::qor::SafeAdd(text.Length(), first.Length());
  total = zorv::qor::SafeAdd(total, second.Length());
  total = zorv::qor::SafeAdd(total, static_cast<std::uint32_t>(digitCount) + 2u);
  text.Reserve(total);
  text.Append(first);
  text.Append(1, ':');
  text.Append(second);
  text.Append(1, ':');
  text.Append(digits, static_cast<std::uint32_t>(digitCount));
  WipeBytes(digits, sizeof digits);
}

ApiKeyParse ParseApiKeyText(const char* text, std::uint32_t length, NarrowString& first,
                            NarrowString& second, std::int32_t& number) {
  Field fields[3] = {};
  std::uint32_t found = 0;
  std::uint32_t i = 0;
  while (found < 3) {
    while (i < length && text[i] == ':') ++i;
    if (i >= length) break;
    const std::uint32_t start = i;
    while (i < length && text[i] != ':') ++i;
    fields[found++] = Field{text + start, i - start};
  }
  if (found < 3) return ApiKeyParse::kTooFewFields;
  std::int32_t value = 0;
  // Converted before the strings are assigned, so a bad number leaves all three outputs untouched.
  if (!ParseLenientInt32(fields[2].begin, fields[2].length, value)) return ApiKeyParse::kBadNumber;
  first.Assign(fields[0].begin, fields[0].length);
  second.Assign(fields[1].begin, fields[1].length);
  number = value;
  return ApiKeyParse::kOk;
}

}  // namespace ws::runtime::sysAdmin
