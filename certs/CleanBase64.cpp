#include "certs/CleanBase64.h"

#include <cstring>

namespace ws::runtime::sysAdmin {

bool DecodeCleanBase64(const char* begin, const char* end, bool urlSafe, std::uint8_t* out,
                       std::size_t length) {
  static const auto kTables = [] {
    struct Tables {
      std::int8_t standard[256];
      std::int8_t urlSafe[256];
    } t;
    const char* common = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::memset(t.standard, -1, sizeof t.standard);
    std::memset(t.urlSafe, -1, sizeof t.urlSafe);
    for (int i = 0; i < 62; ++i) {
      t.standard[static_cast<unsigned char>(common[i])] = static_cast<std::int8_t>(i);
      t.urlSafe[static_cast<unsigned char>(common[i])] = static_cast<std::int8_t>(i);
    }
    t.standard[static_cast<unsigned char>('+')] = 62;
    t.standard[static_cast<unsigned char>('/')] = 63;
    t.urlSafe[static_cast<unsigned char>('-')] = 62;
    t.urlSafe[static_cast<unsigned char>('_')] = 63;
    return t;
  }();
  const std::int8_t* table = urlSafe ? kTables.urlSafe : kTables.standard;
  const std::size_t textLength = static_cast<std::size_t>(end - begin);
  std::size_t padding = 0;
  if (textLength >= 1 && end[-1] == '=') ++padding;
  if (textLength >= 2 && end[-2] == '=') ++padding;
  if (textLength % 4 != 0 || textLength / 4 * 3 - padding != length) return false;
  if (textLength == 0) return true;
  const auto* text = reinterpret_cast<const unsigned char*>(begin);
  const std::size_t groups = textLength / 4;
  std::uint8_t* o = out;
  // Every group but the last decodes to three bytes; a bad character makes
  // a table value negative, which the OR over the whole run keeps.
  int bad = 0;
  for (std::size_t g = 0; g + 1 < groups; ++g, text += 4, o += 3) {
    const int a = table[text[0]], b = table[text[1]], c = table[text[2]], d = table[text[3]];
    bad |= a | b | c | d;
    const std::uint32_t bits = (static_cast<std::uint32_t>(a) << 18) |
                               (static_cast<std::uint32_t>(b) << 12) |
                               (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    o[0] = static_cast<std::uint8_t>(bits >> 16);
    o[1] = static_cast<std::uint8_t>(bits >> 8);
    o[2] = static_cast<std::uint8_t>(bits);
  }
  if (bad < 0) return false;
  const int a = table[text[0]], b = table[text[1]];
  const int c = padding == 2 ? 0 : table[text[2]];
  const int d = padding >= 1 ? 0 : table[text[3]];
  if ((a | b | c | d) < 0) return false;
  const std::uint32_t bits = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                             (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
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
