#include "zorv/qor/XmlEscape.h"

#include <cstdint>
#include <cstring>

namespace zorv::qor {

namespace {

// The entity of a byte that must not appear raw in an attribute value, or
// nullptr.
constexpr const char* EntityOf(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

// Per byte: how many bytes its entity adds over the byte itself (0 for a
// byte copied as it is).
struct EntityGrowth {
  unsigned char bytes[256] = {};
  constexpr EntityGrowth() {
    for (int c = 0; c < 256; ++c) {
      const char* entity = EntityOf(static_cast<char>(c));
      if (entity == nullptr) continue;
      unsigned char length = 0;
      while (entity[length] != '\0') ++length;
      bytes[c] = static_cast<unsigned char>(length - 1);
    }
  }
};
constexpr EntityGrowth kGrowth;

unsigned char GrowthOf(char c) { return kGrowth.bytes[static_cast<unsigned char>(c)]; }

}  // namespace

std::string EscapeXmlAttribute(std::string_view text) {
  std::string out(EscapedXmlAttributeSize(text), '\0');
  WriteEscapedXmlAttribute(text, out.data());
  return out;
}

std::size_t EscapedXmlAttributeSize(std::string_view text) {
  std::size_t size = text.size();
  for (char c : text) size += GrowthOf(c);
  return size;
}

char* WriteEscapedXmlAttribute(std::string_view text, char* out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && GrowthOf(*p) == 0) ++p;
    out = WriteRawText(std::string_view(run, static_cast<std::size_t>(p - run)), out);
    if (p == end) break;
    for (const char* entity = EntityOf(*p++); *entity != '\0'; ++entity) *out++ = *entity;
  }
  return out;
}

bool IsXmlText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p < end) {
    // Printable ASCII, most of any text, in a tight loop first.
    while (p < end && *p >= 0x20 && *p < 0x80) ++p;
    if (p == end) break;
    const unsigned char lead = *p;
    if (lead < 0x80) {
      if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') return false;
      ++p;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1Fu;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0Fu;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07u;
      smallest = 0x10000;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0u) != 0x80u) return false;
      value = (value << 6) | (p[i] & 0x3Fu);
    }
    if (value < smallest || value > 0x10FFFF) return false;
    if ((value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF) return false;
    p += length;
  }
  return true;
}

char* WriteRawText(std::string_view text, char* out) {
  if (text.empty()) return out;  // an empty view may carry no pointer at all
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

std::size_t DecimalSize(std::uint32_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

char* WriteDecimal(std::uint32_t value, char* out) {
  char* const end = out + DecimalSize(value);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

}  // namespace zorv::qor
