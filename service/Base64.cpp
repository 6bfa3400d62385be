/*
 * Converts between bytes and Base64 text in the standard or the URL-safe alphabet.
 * Base64DecodedLength works out the size from the text's length and its closing padding, callers
 * provide a buffer of that size, and Base64Decode reports success only if it fills the buffer to
 * the last byte.
 */
#include "service/Base64.h"

#include <cstdint>

namespace ws::runtime::sysAdmin {
namespace {

constexpr int kNotInAlphabet = -1;

// Only the characters for 62 and 63 depend on the mode; the other mode's pair is refused like any
// foreign character, and so is the pad.
int SextetOf(char c, Base64Alphabet mode) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const char char62 = mode == Base64UrlSafe ? '-' : '+';
  const char char63 = mode == Base64UrlSafe ? '_' : '/';
  if (c == char62) return 62;
  if (c == char63) return 63;
  return kNotInAlphabet;
}

const char* AlphabetOf(Base64Alphabet mode) {
  return mode == Base64UrlSafe
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

}  // namespace

std::size_t Base64DecodedLength(const char* begin, const char* end) {
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length == 0) return 0;
  if (length % 4 != 0) return kBase64InvalidLength;
  const std::size_t whole = length / 4 * 3;
  // The length is at least 4 here, so both of the last two characters exist.
  const bool lastIsPad = end[-1] == '=';
  const bool secondLastIsPad = end[-2] == '=';
  if (secondLastIsPad && !lastIsPad) return kBase64InvalidLength;
  // QQ== is one group of three bytes less two, which leaves 1.
  if (secondLastIsPad) return whole - 2;
  if (lastIsPad) return whole - 1;
  return whole;
}

int Base64Decode(const char* textBegin, const char* textEnd, unsigned char* outBegin,
                 unsigned char* outEnd, Base64Alphabet mode) {
  const std::size_t textLength = static_cast<std::size_t>(textEnd - textBegin);
  if (textLength == 0 || textLength % 4 != 0 || outBegin >= outEnd) return -1;
  const std::size_t needed = Base64DecodedLength(textBegin, textEnd);
  if (needed == kBase64InvalidLength || static_cast<std::size_t>(outEnd - outBegin) < needed) {
    return -1;
  }

  unsigned char* out = outBegin;
  std::uint32_t bits = 0;
  int sextets = 0;
  // Stops at the first pad wherever it stands. In QQ==QUJD that is after one byte while six are
  // needed, so the final comparison fails.
  for (const char* p = textBegin; p != textEnd && *p != '='; ++p) {
    const int value = SextetOf(*p, mode);
    if (value == kNotInAlphabet) return -1;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    // A full group holds 24 bits, which are written as three bytes before the next group starts
    // from zero.
    if (++sextets == 4) {
      if (outEnd - out < 3) return -1;
      *out++ = static_cast<unsigned char>(bits >> 16);
      *out++ = static_cast<unsigned char>(bits >> 8);
      *out++ = static_cast<unsigned char>(bits);
      bits = 0;
      sextets = 0;
    }
  }
  // A short final group of n characters carries n - 1 whole bytes in its
  // high bits; the spare low bits are dropped.
  if (sextets >= 2) {
    // Moves a short group up to where a full one would have its bits. For QUI= the three sextets
    // 16, 20 and 8 become 0x414200, whose first two bytes are 0x41 and 0x42.
    bits <<= 6 * (4 - sextets);
    const int bytes = sextets - 1;
    if (outEnd - out < bytes) return -1;
    *out++ = static_cast<unsigned char>(bits >> 16);
    if (bytes == 2) *out++ = static_cast<unsigned char>(bits >> 8);
  }
  // Also catches a lone character such as Q===, which yields no byte although one was expected.
  // Output may already hold decoded bytes when -1 is returned.
  return out == outEnd ? 0 : -1;
}

std::string Base64DecodeString(const std::string& text, Base64Alphabet mode) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const std::size_t length = Base64DecodedLength(begin, end);
  if (length == 0 || length == kBase64InvalidLength) return std::string();
  std::string bytes(length, '\0');
  unsigned char* out = reinterpret_cast<unsigned char*>(&bytes[0]);
  static_cast<void>(Base64Decode(begin, end, out, out + length, mode));
  return bytes;
}

std::string Base64Encode(const void* data, std::size_t length, Base64Alphabet mode) {
  const char* alphabet = AlphabetOf(mode);
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::string text;
  // Rounds up to whole groups: 4 bytes give 8 characters.
  text.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t bits = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    text += alphabet[(bits >> 18) & 63];
    text += alphabet[(bits >> 12) & 63];
    text += alphabet[(bits >> 6) & 63];
    text += alphabet[bits & 63];
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    // One or two bytes are left. The single byte 0x41 gives sextets 16 and 16 and so QQ==; with
    // two bytes the third character carries data and only the fourth is a pad.
    std::uint32_t bits = std::uint32_t{in[i]} << 16;
    if (rest == 2) bits |= std::uint32_t{in[i + 1]} << 8;
    text += alphabet[(bits >> 18) & 63];
    text += alphabet[(bits >> 12) & 63];
    text += rest == 2 ? alphabet[(bits >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace ws::runtime::sysAdmin
