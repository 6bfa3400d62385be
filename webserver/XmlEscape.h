// Escaping of text placed into XML attribute values of the WebServerConfig
// document. Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace ws::runtime::sysAdmin {

// Returns text with the five XML special characters replaced by entities:
// '&' -> "&amp;", '<' -> "&lt;", '>' -> "&gt;", '"' -> "&quot;",
// '\'' -> "&apos;", and tab, line feed and carriage return by character
// references ("&#9;", "&#10;", "&#13;"), which a parser keeps as they are
// where it would turn the raw bytes into spaces. Every other byte is copied
// unchanged. Never fails except by std::bad_alloc.
std::string EscapeXmlAttribute(const std::string& text);

// The length of EscapeXmlAttribute(text), computed without building it.
std::size_t EscapedXmlAttributeSize(const std::string& text);

// Whether text is valid UTF-8 (shortest forms only, no surrogates, nothing
// above U+10FFFF) of characters that XML 1.0 allows: tab, line feed,
// carriage return, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF.
// Only such text can be carried by an XML document at all.
bool IsXmlText(const std::string& text);

}  // namespace ws::runtime::sysAdmin
