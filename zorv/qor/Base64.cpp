#include "zorv/qor/Base64.h"

#include <cstdint>
#include <cstring>

namespace zorv::qor {
namespace {

constexpr int kNotInAlphabet = -1;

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
  return mode == Base64UrlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Per alphabet, four tables for the fast path: the value of a character
// already shifted to its place in a group of four (18, 12, 6, 0 bits), so
// that a group is the OR of four lookups; a character outside the alphabet
// has bit 24 set instead.
struct ShiftedTables {
  std::uint32_t at[4][256];
};

constexpr std::uint32_t kBadCharacter = 1u << 24;

ShiftedTables MakeShiftedTables(char c62, char c63) {
  ShiftedTables t{};
  const char* common = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (auto& place : t.at) {
    for (std::uint32_t& v : place) v = kBadCharacter;
  }
  const auto set = [&](char c, std::uint32_t value) {
    const auto u = static_cast<unsigned char>(c);
    t.at[0][u] = value << 18;
    t.at[1][u] = value << 12;
    t.at[2][u] = value << 6;
    t.at[3][u] = value;
  };
  for (std::uint32_t i = 0; i < 62; ++i) set(common[i], i);
  set(c62, 62);
  set(c63, 63);
  return t;
}

}  // namespace

std::size_t Base64DecodedLength(const char* begin, const char* end) {
  const std::size_t length = static_cast<std::size_t>(end - begin);
  if (length == 0) return 0;
  if (length % 4 != 0) return kBase64InvalidLength;
  const std::size_t whole = length / 4 * 3;
  const bool lastIsPad = end[-1] == '=';
  const bool secondLastIsPad = end[-2] == '=';
  if (secondLastIsPad && !lastIsPad) return kBase64InvalidLength;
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
  for (const char* p = textBegin; p != textEnd && *p != '='; ++p) {
    const int value = SextetOf(*p, mode);
    if (value == kNotInAlphabet) return -1;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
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
    bits <<= 6 * (4 - sextets);
    const int bytes = sextets - 1;
    if (outEnd - out < bytes) return -1;
    *out++ = static_cast<unsigned char>(bits >> 16);
    if (bytes == 2) *out++ = static_cast<unsigned char>(bits >> 8);
  }
  return out == outEnd ? 0 : -1;
}

bool Base64DecodeClean(const char* begin, const char* end, Base64Alphabet mode, std::uint8_t* out,
                       std::size_t length) {
  static const ShiftedTables kStandard = MakeShiftedTables('+', '/');
  static const ShiftedTables kUrlSafe = MakeShiftedTables('-', '_');
  const ShiftedTables& t = mode == Base64UrlSafe ? kUrlSafe : kStandard;
  const std::size_t textLength = static_cast<std::size_t>(end - begin);
  std::size_t padding = 0;
  if (textLength >= 1 && end[-1] == '=') ++padding;
  if (textLength >= 2 && end[-2] == '=') ++padding;
  if (textLength % 4 != 0 || textLength / 4 * 3 - padding != length) return false;
  if (textLength == 0) return true;
  const auto* text = reinterpret_cast<const unsigned char*>(begin);
  const std::size_t groups = textLength / 4;
  std::uint8_t* o = out;
  const auto group = [&t](const unsigned char* g) {
    return t.at[0][g[0]] | t.at[1][g[1]] | t.at[2][g[2]] | t.at[3][g[3]];
  };
  // Every group but the last decodes to three bytes; a bad character sets
  // bit 24, which the OR over the whole run keeps. Two groups are read
  // before their six bytes are written, and the bytes never reach past the
  // groups, so the output may overlay the text.
  std::uint32_t bad = 0;
  std::size_t g = 0;
  for (; g + 3 < groups; g += 2, text += 8, o += 6) {
    const std::uint32_t x = group(text);
    const std::uint32_t y = group(text + 4);
    bad |= x | y;
    o[0] = static_cast<std::uint8_t>(x >> 16);
    o[1] = static_cast<std::uint8_t>(x >> 8);
    o[2] = static_cast<std::uint8_t>(x);
    o[3] = static_cast<std::uint8_t>(y >> 16);
    o[4] = static_cast<std::uint8_t>(y >> 8);
    o[5] = static_cast<std::uint8_t>(y);
  }
  for (; g + 1 < groups; ++g, text += 4, o += 3) {
    const std::uint32_t x = group(text);
    bad |= x;
    o[0] = static_cast<std::uint8_t>(x >> 16);
    o[1] = static_cast<std::uint8_t>(x >> 8);
    o[2] = static_cast<std::uint8_t>(x);
  }
  if ((bad & kBadCharacter) != 0) return false;
  const std::uint32_t c = padding == 2 ? 0 : t.at[2][text[2]];
  const std::uint32_t d = padding >= 1 ? 0 : t.at[3][text[3]];
  const std::uint32_t bits = t.at[0][text[0]] | t.at[1][text[1]] | c | d;
  if ((bits & kBadCharacter) != 0) return false;
  const std::size_t n = 3 - padding;
  o[0] = static_cast<std::uint8_t>(bits >> 16);
  if (n > 1) o[1] = static_cast<std::uint8_t>(bits >> 8);
  if (n > 2) o[2] = static_cast<std::uint8_t>(bits);
  return true;
}

bool Base64DecodeCleanInPlace(char* text, std::size_t textLength, Base64Alphabet mode,
                              std::size_t* length) {
  if (textLength % 4 != 0) return false;
  std::size_t padding = 0;
  if (textLength >= 1 && text[textLength - 1] == '=') ++padding;
  if (textLength >= 2 && text[textLength - 2] == '=') ++padding;
  if (textLength / 4 * 3 < padding) return false;
  const std::size_t decoded = textLength / 4 * 3 - padding;
  // The fast path never writes past the groups it has read, so the output
  // may overlay the text.
  if (!Base64DecodeClean(text, text + textLength, mode, reinterpret_cast<std::uint8_t*>(text),
                         decoded)) {
    return false;
  }
  *length = decoded;
  return true;
}

void Base64DecodeBytes(const char* begin, const char* end, Base64Alphabet mode, std::uint8_t* out,
                       std::size_t length) {
  if (Base64DecodeClean(begin, end, mode, out, length)) return;
  std::memset(out, 0, length);
  static_cast<void>(Base64Decode(begin, end, out, out + length, mode));
}

std::string Base64DecodeString(const std::string& text, Base64Alphabet mode) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const std::size_t length = Base64DecodedLength(begin, end);
  if (length == 0 || length == kBase64InvalidLength) return std::string();
  std::string bytes(length, '\0');
  Base64DecodeBytes(begin, end, mode, reinterpret_cast<std::uint8_t*>(&bytes[0]), length);
  return bytes;
}

std::string Base64Encode(const void* data, std::size_t length, Base64Alphabet mode) {
  const char* alphabet = AlphabetOf(mode);
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::string text;
  text.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t bits =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    text += alphabet[(bits >> 18) & 63];
    text += alphabet[(bits >> 12) & 63];
    text += alphabet[(bits >> 6) & 63];
    text += alphabet[bits & 63];
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    std::uint32_t bits = std::uint32_t{in[i]} << 16;
    if (rest == 2) bits |= std::uint32_t{in[i + 1]} << 8;
    text += alphabet[(bits >> 18) & 63];
    text += alphabet[(bits >> 12) & 63];
    text += rest == 2 ? alphabet[(bits >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace zorv::qor
