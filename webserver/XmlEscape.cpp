#include "webserver/XmlEscape.h"

#include <cstdint>

#include "zorv/qor/Exception.h"
#include "zorv/qor/Utf8ToWide.h"

namespace ws::runtime::sysAdmin {

std::string EscapeXmlAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

bool IsXmlText(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    wchar_t value = 0;
    try {
      p += zorv::qor::DecodeUtf8Sequence(value, p, end, false);
    } catch (const zorv::qor::exception::InvalidSequence&) {
      return false;
    }
    const auto c = static_cast<std::uint32_t>(value);
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) return false;
  }
  return true;
}

}  // namespace ws::runtime::sysAdmin
