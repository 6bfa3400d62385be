#include "certs/CleanBase64.h"

#include <cstring>

namespace ws::runtime::sysAdmin {

namespace {

// Per alphabet, four tables: the value of a character already shifted to its
// place in a group of four (18, 12, 6, 0 bits), so that a group is the OR of
// four lookups; a character outside the alphabet has bit 24 set instead.
struct ShiftedTables {
  std::uint32_t at[4][256];
};

constexpr std::uint32_t kBadCharacter = 1u << 24;

ShiftedTables MakeTables(char c62, char c63) {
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

bool DecodeCleanBase64(const char* begin, const char* end, bool urlSafe, std::uint8_t* out,
                       std::size_t length) {
  static const ShiftedTables kStandard = MakeTables('+', '/');
  static const ShiftedTables kUrlSafe = MakeTables('-', '_');
  const ShiftedTables& t = urlSafe ? kUrlSafe : kStandard;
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

bool DecodeCleanBase64InPlace(char* text, std::size_t textLength, bool urlSafe,
                              std::size_t* length) {
  if (textLength % 4 != 0) return false;
  std::size_t padding = 0;
  if (textLength >= 1 && text[textLength - 1] == '=') ++padding;
  if (textLength >= 2 && text[textLength - 2] == '=') ++padding;
  if (textLength / 4 * 3 < padding) return false;
  const std::size_t decoded = textLength / 4 * 3 - padding;
  // Each group of four characters is read whole before its three bytes are
  // written, and the bytes never reach past the group, so the output may
  // overlay the text.
  if (!DecodeCleanBase64(text, text + textLength, urlSafe, reinterpret_cast<std::uint8_t*>(text),
                         decoded)) {
    return false;
  }
  *length = decoded;
  return true;
}

}  // namespace ws::runtime::sysAdmin
