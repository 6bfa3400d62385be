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

// True when text is well-formed UTF-8 made only of characters an XML 1.0
// document may hold (tab, line feed, carriage return, U+0020 to U+D7FF,
// U+E000 to U+FFFD, U+10000 to U+10FFFF); a value that fails cannot be
// placed into the document at all, escaped or not.
bool IsXmlText(const std::string& text);

}  // namespace ws::runtime::sysAdmin
