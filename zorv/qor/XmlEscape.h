// Text of the WebServerConfig document: escaping of values placed into XML
// attributes, the check for text XML can carry, and the small writers that
// put text and numbers straight into a caller's buffer. Pure functions; safe
// to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::qor {

// Returns text with the five XML special characters replaced by entities:
// '&' -> "&amp;", '<' -> "&lt;", '>' -> "&gt;", '"' -> "&quot;",
// '\'' -> "&apos;", and tab, line feed and carriage return by character
// references ("&#9;", "&#10;", "&#13;"), which a parser keeps as they are
// where it would turn the raw bytes into spaces. Every other byte is copied
// unchanged. Never fails except by std::bad_alloc.
std::string EscapeXmlAttribute(std::string_view text);

// The length of EscapeXmlAttribute(text), computed without building it.
std::size_t EscapedXmlAttributeSize(std::string_view text);

// Writes EscapeXmlAttribute(text) at out (EscapedXmlAttributeSize(text)
// bytes, no terminator) and returns the end of what it wrote.
char* WriteEscapedXmlAttribute(std::string_view text, char* out);

// Whether text is valid UTF-8 (shortest forms only, no surrogates, nothing
// above U+10FFFF) of characters that XML 1.0 allows: tab, line feed,
// carriage return, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF.
// Only such text can be carried by an XML document at all.
bool IsXmlText(std::string_view text);

// Writes text at out as it is and returns the end of what it wrote.
char* WriteRawText(std::string_view text, char* out);

// The number of decimal digits of value (1 for 0), and the writer of those
// digits (no sign, no leading zeros) returning the end of what it wrote.
std::size_t DecimalSize(std::uint32_t value);
char* WriteDecimal(std::uint32_t value, char* out);

}  // namespace zorv::qor
