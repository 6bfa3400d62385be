// Escaping of text placed into XML attribute values of the WebServerConfig
// document. Pure functions; safe to call from any thread.
#pragma once

#include <string>

namespace ws::runtime::sysAdmin {

// Returns text with the five XML special characters replaced by entities:
// '&' -> "&amp;", '<' -> "&lt;", '>' -> "&gt;", '"' -> "&quot;",
// '\'' -> "&apos;". Every other byte, including non-ASCII and control bytes,
// is copied unchanged, so ordinary values come out exactly as they went in.
// Never fails except by std::bad_alloc.
std::string EscapeXmlAttribute(const std::string& text);

}  // namespace ws::runtime::sysAdmin
