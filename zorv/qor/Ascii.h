// Locale-free helpers for ASCII text: white space, letter case and
// hexadecimal digits. Bytes above 0x7F are never letters, digits or white
// space, whatever the process locale says. Header-only, so that the INI
// engine, which links nothing of the foundation, can use it; every function
// is pure and safe to use from several threads.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorv::qor {

// The white space of the C locale's isspace: blank, tab, LF, VT, FF, CR.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";

constexpr bool IsAsciiWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 'a'..'z' become 'A'..'Z'; every other byte is returned unchanged.
constexpr char ToUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// 'A'..'Z' become 'a'..'z'; every other byte is returned unchanged.
constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// True when a and b have the same length and the same bytes once ASCII
// letters are upper-cased; other bytes must match exactly.
constexpr bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  }
  return true;
}

// True when text begins with prefix, compared as EqualsNoCaseAscii does.
constexpr bool StartsWithNoCaseAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCaseAscii(text.substr(0, prefix.size()), prefix);
}

// text without the bytes of `characters` at either end (a view into text;
// empty when text holds nothing else).
constexpr std::string_view TrimAscii(std::string_view text,
                                     std::string_view characters = kAsciiWhiteSpace) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// The value 0..15 of a hexadecimal digit (either case); -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace zorv::qor
